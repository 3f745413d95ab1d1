#include "core/progress.h"

namespace core {

void emit_scan_progress(const App& app, const ScanProgress& progress) {
  try {
    app.events.emit(kScanProgressEvent, to_json(progress));
  } catch (...) {
    // The page may be gone; progress is advisory.
  }
}

}  // namespace core
