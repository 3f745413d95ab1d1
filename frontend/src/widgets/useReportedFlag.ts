// A busy flag that a component shows and also reports to its parent. The report goes out in the
// same update as the flag itself, so the parent (a panel that may not close while its parts are
// busy) never draws a state in which the part is done but the panel still counts it as busy.
import { useCallback, useRef, useState } from 'react';

export function useReportedFlag(onChange?: (value: boolean) => void): [boolean, (value: boolean) => void] {
  const [value, setValue] = useState(false);
  const report = useRef(onChange);
  report.current = onChange;
  const set = useCallback((next: boolean) => {
    setValue(next);
    report.current?.(next);
  }, []);
  return [value, set];
}
