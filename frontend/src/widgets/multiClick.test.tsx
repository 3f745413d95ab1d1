import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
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

/** One press and click of a series, numbered `detail`, on what is there now. */
function press(el: Element, detail: number) {
  fireEvent.mouseDown(el, { detail, button: 0 });
  fireEvent.click(el, { detail, button: 0 });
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
    ['a double-click', [1, 2], ['Two', 'Three']],
    ['a triple-click', [1, 2, 3], ['Two', 'Three']],
    // Two clicks the browser does not count as one series act on the row under each.
    ['two single clicks', [1, 1], ['Three']],
  ])('%s acts on the rows it was meant for', (_, details, left) => {
    render(<Rows />);
    for (const detail of details) press(screen.getAllByText('Hide')[0], detail);
    expect(shown()).toEqual(left);
  });

  it('lets every click of a series through on a button that stays, and keys press the focused button', () => {
    render(<Rows />);
    const counter = screen.getByText(/^Counted/);
    press(counter, 1);
    press(counter, 2);
    expect(screen.getByText('Counted 2')).toBeTruthy();
    const hide = screen.getAllByText('Hide')[0];
    fireEvent.click(hide, { detail: 0 });
    fireEvent.click(screen.getAllByText('Hide')[0], { detail: 0 });
    expect(shown()).toEqual(['Three']);
  });
});

describe('a quick click on a neighbour', () => {
  // Two buttons side by side that stay where they are, and a cover that a click may open over them.
  function Pair() {
    const [pressed, setPressed] = useState<string[]>([]);
    const [covered, setCovered] = useState(false);
    const press = (name: string) => () => setPressed((list) => [...list, name]);
    return (
      <>
        <button onClick={press('List view')}>List view</button>
        <button onClick={press('Card view')}>Card view</button>
        <button onClick={() => setCovered(true)}>Delete</button>
        {covered && <div data-testid="cover" onClick={press('cover')} />}
        <output>{pressed.join(',')}</output>
      </>
    );
  }

  // The page has no layout here: the point pressed first shows what lies on top there now.
  const onTopAtFirstPress = (pick: () => Element | null) =>
    Object.defineProperty(document, 'elementFromPoint', { configurable: true, value: vi.fn(pick) });
  afterEach(() => {
    delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  });

  // Whether a press of the series is left to move the focus (its default action), and its click.
  const pressLeft = (el: Element, detail: number) => fireEvent.mouseDown(el, { detail, button: 0 });

  it('acts as a click of its own while the first button is still there, under the pointer', () => {
    render(<Pair />);
    onTopAtFirstPress(() => screen.getByRole('button', { name: 'List view' }));
    press(screen.getByText('List view'), 1);
    expect(pressLeft(screen.getByText('Card view'), 2)).toBe(true);
    fireEvent.click(screen.getByText('Card view'), { detail: 2, button: 0 });
    expect(screen.getByRole('status').textContent).toBe('List view,Card view');
  });

  it('is stopped, its press too, when what the first click opened lies over the first button', () => {
    render(<Pair />);
    onTopAtFirstPress(() => screen.queryByTestId('cover') ?? screen.getByText('Delete'));
    press(screen.getByText('Delete'), 1);
    // The press that the guard stops would take the focus away from what the first click opened.
    expect(pressLeft(screen.getByTestId('cover'), 2)).toBe(false);
    fireEvent.click(screen.getByTestId('cover'), { detail: 2, button: 0 });
    expect(screen.getByRole('status').textContent).toBe('');
  });
});
