import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import CodeInput from './CodeInput';

afterEach(cleanup);

function Harness({ initial = '', onComplete }: { initial?: string; onComplete: (code: string) => void }) {
  const [value, setValue] = useState(initial);
  return <CodeInput value={value} onChange={setValue} onComplete={onComplete} />;
}

const box = (i: number) => screen.getByLabelText(`Digit ${i + 1}`) as HTMLInputElement;
const shown = () => [0, 1, 2, 3, 4, 5].map((i) => box(i).value).join('|');

function setup(initial = '') {
  const onComplete = vi.fn();
  render(<Harness initial={initial} onComplete={onComplete} />);
  return onComplete;
}

describe('CodeInput', () => {
  it.each([
    ['"12-34 56"', '12-34 56', '1|2|3|4|5|6', ['123456'], 5],
    ['eight digits', '12345678', '1|2|3|4|5|6', ['123456'], 5],
    ['three digits', 'a1b2c3', '1|2|3|||', [], 2],
    ['no digits', 'code', '|||||', [], 0],
  ])('pasting %s', (_name, text, boxes, completions, focused) => {
    const onComplete = setup();
    fireEvent.paste(box(0), { clipboardData: { getData: () => text } });
    expect(shown()).toBe(boxes);
    expect(onComplete.mock.calls.map((c) => c[0])).toEqual(completions);
    expect(document.activeElement).toBe(box(focused));
  });

  it('focuses the first box when shown, moves on with each digit and completes at the sixth', () => {
    const onComplete = setup();
    expect(document.activeElement).toBe(box(0));
    for (const [i, d] of [...'90210'].entries()) {
      fireEvent.change(box(i), { target: { value: d } });
      expect(document.activeElement).toBe(box(i + 1));
    }
    expect(onComplete).not.toHaveBeenCalled();
    fireEvent.change(box(5), { target: { value: '7' } });
    expect(onComplete.mock.calls).toEqual([['902107']]);
  });

  it.each([
    ['keeps only the last digit typed into a box', 1, '9x', '1|9|3|4|5|6'],
    ['drops a non-digit', 1, 'x', '1|3|4|5|6|'],
    ['shifts the later digits left when a middle box is cleared', 2, '', '1|2|4|5|6|'],
  ])('%s', (_name, i, text, boxes) => {
    setup('123456');
    fireEvent.change(box(i), { target: { value: text } });
    expect(shown()).toBe(boxes);
  });

  it.each([
    ['Backspace in an empty box', 3, 'Backspace', 2],
    ['Backspace in a filled box', 1, 'Backspace', 1],
    ['Backspace in the first box', 0, 'Backspace', 0],
    ['the left arrow', 4, 'ArrowLeft', 3],
    ['the left arrow in the first box', 0, 'ArrowLeft', 0],
    ['the right arrow', 1, 'ArrowRight', 2],
    ['the right arrow in the last box', 5, 'ArrowRight', 5],
  ])('%s moves the focus as expected', (_name, from, key, to) => {
    setup('12');
    box(from).focus();
    fireEvent.keyDown(box(from), { key });
    expect(document.activeElement).toBe(box(to));
  });

  it('takes a whole code typed into one box by the system as a paste', () => {
    const onComplete = setup();
    fireEvent.change(box(0), { target: { value: '482913' } });
    expect(shown()).toBe('4|8|2|9|1|3');
    expect(onComplete.mock.calls).toEqual([['482913']]);
  });
});
