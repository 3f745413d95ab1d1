import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useState } from 'react';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { guardMultiClicks } from './multiClick';

// Rows whose button takes the row away, and a button that stays.
function Rows() {
  const [rows, setRows] = useState(['One', 'Two', 'Three']);
  const [count, setCount] = useState(0);
  return (
    <>
      {rows.map((r) => (
        <div key={r}>
          <span>{r}</span>
          <button onClick={() => setRows((list) => list.filter((x) => x !== r))}>Hide</button>
        </div>
      ))}
      <button onClick={() => setCount((n) => n + 1)}>
        <span>Counted {count}</span>
      </button>
    </>
  );
}

/** One press and click at (x, 10) on what is there now. */
function press(el: Element, detail: number, timeStamp: number, x = 10) {
  const at = { clientX: x, clientY: 10, detail, button: 0 };
  fireEvent(el, withTime(new MouseEvent('mousedown', { bubbles: true, cancelable: true, ...at }), timeStamp));
  fireEvent(el, withTime(new MouseEvent('click', { bubbles: true, cancelable: true, ...at }), timeStamp + 5));
}

function withTime(e: MouseEvent, timeStamp: number): MouseEvent {
  Object.defineProperty(e, 'timeStamp', { value: timeStamp });
  return e;
}

const shown = () => screen.queryAllByText(/^(One|Two|Three)$/).map((el) => el.textContent);

let release: () => void;
beforeEach(() => {
  release = guardMultiClicks(window);
});
afterEach(() => {
  release();
  cleanup();
});

describe('a double-click on a row that leaves', () => {
  it.each([
    // The browser's numbering, whatever the time between the clicks.
    ['numbered 1 and 2', [1, 2], [0, 700], [10, 10], ['Two', 'Three']],
    ['numbered 1, 2 and 3', [1, 2, 3], [0, 80, 160], [10, 10, 10], ['Two', 'Three']],
    // Unnumbered clicks at one point within the double-click time.
    ['unnumbered, 70 ms apart', [1, 1], [0, 70], [10, 10], ['Two', 'Three']],
    ['unnumbered taps, 90 ms and 12 px apart', [1, 1], [0, 90], [10, 22], ['Two', 'Three']],
    // Two separate clicks: each acts on the row under it.
    ['unnumbered, 600 ms apart', [1, 1], [0, 600], [10, 10], ['Three']],
    ['unnumbered, 70 ms and 40 px apart', [1, 1], [0, 70], [10, 50], ['Three']],
  ])('%s acts on the rows %#', (_, details, times, xs, left) => {
    render(<Rows />);
    details.forEach((detail, i) => press(screen.getAllByText('Hide')[0], detail, times[i], xs[i]));
    expect(shown()).toEqual(left);
  });

  it('lets every click of a series through on a button that stays, and keys press the focused button', () => {
    render(<Rows />);
    const counter = screen.getByText(/^Counted/);
    press(counter, 1, 0);
    press(counter, 2, 80);
    expect(screen.getByText('Counted 2')).toBeTruthy();
    const hide = screen.getAllByText('Hide')[0];
    fireEvent.click(hide, { detail: 0 });
    fireEvent.click(screen.getAllByText('Hide')[0], { detail: 0 });
    expect(shown()).toEqual(['Three']);
  });
});
