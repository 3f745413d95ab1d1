import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import SlidePanel from './SlidePanel';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const ways: [string, () => void][] = [
  ['Escape anywhere', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ['the backdrop', () => fireEvent.click(screen.getByTestId('slide-panel-backdrop'))],
  ['the cross', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
];

describe('SlidePanel', () => {
  it.each(ways)('closes by %s, calling onClose once the slide has ended', (_, close) => {
    const onClose = vi.fn();
    render(<SlidePanel label="Details" onClose={onClose} header="Title">Body</SlidePanel>);
    close();
    act(() => vi.advanceTimersByTime(219));
    expect(onClose).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each(ways)('does not close by %s while it may not close', (_, close) => {
    const onClose = vi.fn();
    render(<SlidePanel label="Details" onClose={onClose} canClose={false}>Body</SlidePanel>);
    expect(screen.getByRole('button', { name: 'Close' })).toHaveProperty('disabled', true);
    close();
    act(() => vi.advanceTimersByTime(1000));
    expect(onClose).not.toHaveBeenCalled();
  });

  it('ignores a second close while one is under way', () => {
    const onClose = vi.fn();
    render(<SlidePanel label="Details" onClose={onClose}>Body</SlidePanel>);
    fireEvent.keyDown(window, { key: 'Escape' });
    act(() => vi.advanceTimersByTime(100));
    fireEvent.click(screen.getByTestId('slide-panel-backdrop'));
    act(() => vi.advanceTimersByTime(1000));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('other keys do nothing; closing becomes possible when the busy state ends', () => {
    const onClose = vi.fn();
    const { rerender } = render(<SlidePanel label="Details" onClose={onClose} canClose={false}>Body</SlidePanel>);
    fireEvent.keyDown(window, { key: 'Enter' });
    rerender(<SlidePanel label="Details" onClose={onClose} canClose>Body</SlidePanel>);
    fireEvent.keyDown(window, { key: 'a' });
    act(() => vi.advanceTimersByTime(500));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    act(() => vi.advanceTimersByTime(220));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
