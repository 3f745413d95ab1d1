import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import PanelTitle, { autoCopyText } from './PanelTitle';
import { appStore } from '../store';

let writes: string[];
let fail: boolean;

beforeEach(() => {
  writes = [];
  fail = false;
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: (t: string) => (fail ? Promise.reject(new Error('denied')) : (writes.push(t), Promise.resolve())) },
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('PanelTitle', () => {
  it.each([
    ['vendor_name', 'Acme', 'Echo', 'Acme - Echo'],
    ['vendor_name', null, 'Echo', 'Echo'],
    ['vendor_name', '', 'Echo', 'Echo'],
    ['name', 'Acme', 'Echo', 'Echo'],
  ])('format %s with vendor %j copies %j', (format, vendor, name, text) => {
    expect(autoCopyText(name, vendor, format)).toBe(text);
  });

  it.each([
    [true, ['Acme - Echo']],
    [false, []],
  ])('copies once when shown, with the setting %s', async (enabled, expected) => {
    Object.assign(appStore, { clipboardEnabled: enabled, clipboardFormat: 'vendor_name' });
    const { rerender } = render(<PanelTitle name="Echo" vendor="Acme" />);
    rerender(<PanelTitle name="Echo" vendor="Acme" subtitle="Acme" />);
    await act(async () => {});
    expect(writes).toEqual(expected);
  });

  it('the copy button shows a check for 1,800 ms after a write, nothing after a failure', async () => {
    vi.useFakeTimers();
    Object.assign(appStore, { clipboardEnabled: false });
    render(<PanelTitle name="Echo" copyText="Acme Echo" />);
    await act(async () => fireEvent.click(screen.getByTitle('Copy plugin name')));
    expect(writes).toEqual(['Acme Echo']);
    expect(screen.getByLabelText('Copied')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1799));
    expect(screen.getByLabelText('Copied')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.queryByLabelText('Copied')).toBeNull();
    fail = true;
    await act(async () => fireEvent.click(screen.getByTitle('Copy plugin name')));
    expect(screen.queryByLabelText('Copied')).toBeNull();
  });
});
