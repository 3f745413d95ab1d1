/*
 * Turns the command line into Options in one pass from left to right and holds the usage text. The
 * first argument that does not fit ends the pass with an error, so help is reported only when the
 * whole line parses: `--help extra` fails.
 */
#include "app/options.h"

namespace app {

const char* const kUsage =
    "Usage: varnoth [--bridge HOST:PORT]\n"
    "\n"
    "Opens the Varnoth window.\n"
    "\n"
    "Options:\n"
    "  --bridge HOST:PORT  run without a window and serve the page, its commands and its\n"
    "                      events on this loopback address (it prints the page's address)\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Environment:\n"
    "  Varnoth_API_BASE_URL    the cloud service's address (default https://api.varnoth.app)\n"
    "  VARNOTH_LAYOUT_ROOT     an absolute folder under which every system folder is read and\n"
    "                          written, so that a trial never touches the machine's own\n"
    "                          (unset or empty: the machine's own folders)\n"
    "  VARNOTH_BRIDGE_TOKEN    the bridge's token (--bridge); random when unset\n"
    "  VARNOTH_TRACE_COMMANDS  when set, one line on standard error per answered command\n"
    "  VARNOTH_MDNS_TTLS       HOST,SERVICE in seconds: shorter mDNS record lifetimes, for tests\n"
    "  XDG_DATA_HOME, XDG_CACHE_HOME, HOME\n"
    "                          the data and cache folders, the user's own plug-in folders\n"
    "  TMPDIR                  the temporary folder (default /tmp)\n"
    "  HTTPS_PROXY, HTTP_PROXY, ALL_PROXY, NO_PROXY\n"
    "                          proxies for the cloud service\n";

core::Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--bridge") {
      // The next argument is taken whatever it looks like, so `--bridge --help` makes "--help" the
      // address; its form is not checked here. When the option is repeated, the last one wins.
      if (i + 1 >= argc) return core::err("--bridge needs HOST:PORT");
      options.bridge = argv[++i];
    } else if (arg.rfind("--bridge=", 0) == 0) {
      // "--bridge=" is 9 characters long. With nothing after it the address is empty but still
      // set, which selects the bridge.
      options.bridge = arg.substr(9);
    } else if (arg.rfind('-', 0) == 0) {
      // Must stay below the known options, which also begin with a dash.
      return core::err("unknown option `" + arg + "`");
    } else {
      return core::err("unexpected argument `" + arg + "`");
    }
  }
  return options;
}

}  // namespace app
