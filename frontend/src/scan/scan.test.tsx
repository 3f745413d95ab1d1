import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import ScanProgressModal from './ScanProgressModal';
import ScanCompleteModal from './ScanCompleteModal';
import type { ScanProgress, ScanSummary } from '../records';

afterEach(cleanup);

const fill = () => (screen.getByTestId('progress-fill') as HTMLElement).style.width;
const counter = () => screen.queryByTestId('scan-counter')?.textContent ?? null;

describe('ScanProgressModal', () => {
  it.each<[string, ScanProgress | null, boolean, string, string, string | null, boolean]>([
    ['no progress yet', null, false, 'Scanning plugins…', '0%', null, true],
    ['scanning a bundle', { status: 'scanning', current: 3, total: 8, name: 'Reverb X' }, false, 'Scanning plugins…', '38%', '3 / 8', true],
    ['a first scan cannot be cancelled', { status: 'scanning', current: 1, total: 2, name: 'A' }, true, 'Scanning plugins…', '50%', '1 / 2', false],
    ['Waves step without a total', { status: 'scanning', current: 0, total: 0, name: 'Scanning Waves plugins…' }, false, 'Scanning plugins…', '0%', null, true],
    ['submitting is full, no counter', { status: 'submitting', current: 0, total: 0, name: 'Отправка изменений на сервер…' }, false, 'Saving to server…', '100%', null, false],
    ['refreshing with total 0 is full', { status: 'refreshing', current: 0, total: 0, name: 'Сохранение кэша…' }, false, 'Updating catalog…', '100%', null, false],
    ['refreshing with a total counts', { status: 'refreshing', current: 1, total: 3, name: 'Загружено 1/3' }, false, 'Updating catalog…', '33%', '1 / 3', false],
    ['done', { status: 'done', current: 1, total: 1, name: 'Готово' }, false, 'Finishing…', '100%', '1 / 1', false],
    ['an unknown status scans', { status: 'weird' as ScanProgress['status'], current: 2, total: 4, name: 'x' }, false, 'Scanning plugins…', '50%', '2 / 4', true],
  ])('%s', (_, progress, hideCancel, title, width, count, cancel) => {
    const onCancel = vi.fn();
    render(<ScanProgressModal progress={progress} onCancel={onCancel} hideCancel={hideCancel} />);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(fill()).toBe(width);
    expect(counter()).toBe(count);
    if (progress) expect(screen.getByText(progress.name)).toBeTruthy();
    const button = screen.queryByRole('button', { name: 'Cancel' });
    expect(button !== null).toBe(cancel);
    if (button) {
      fireEvent.click(button);
      expect(onCancel).toHaveBeenCalledTimes(1);
    }
  });

  it('the spinner stops once done', () => {
    const { rerender } = render(<ScanProgressModal progress={{ status: 'scanning', current: 1, total: 2, name: 'a' }} onCancel={vi.fn()} />);
    const ring = () => getComputedStyle(screen.getByTestId('double-spinner').firstElementChild as HTMLElement).animation;
    expect(ring()).toContain('spin');
    rerender(<ScanProgressModal progress={{ status: 'done', current: 1, total: 1, name: 'Готово' }} onCancel={vi.fn()} />);
    expect(ring()).toBe('none');
  });
});

const summary: ScanSummary = {
  totalScanned: 42,
  added: 5,
  errors: 0,
  totalInDb: 40,
  instrumentsInDb: 12,
  fxInDb: 28,
  machineName: 'Studio / Mac14,13',
  skippedItems: [],
  fromCache: 0,
  extracted: 0,
};

describe('ScanCompleteModal', () => {
  it('shows the figures and closes by Done, the cross and the layer outside the card', () => {
    const onClose = vi.fn();
    render(<ScanCompleteModal info={summary} onClose={onClose} />);
    expect(screen.getByText('Scan Complete')).toBeTruthy();
    expect(screen.getByText('Studio / Mac14,13')).toBeTruthy();
    expect(screen.getAllByTestId('stat-card').map((c) => c.textContent)).toEqual([
      '42Bundles found',
      '5Newly added',
      '12Instruments in DB',
      '28FX plugins in DB',
    ]);
    expect(screen.getByTestId('total-in-db').textContent).toBe('40');
    expect(screen.queryByText(/from cache/)).toBeNull();
    expect(screen.queryByText(/Skipped/)).toBeNull();
    fireEvent.click(screen.getByText('Scan Complete'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByTestId('ScanCompleteModal'));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it.each<[string, Partial<ScanSummary>, string | null]>([
    ['both counts', { fromCache: 30, extracted: 12 }, '30 from cache · 12 scanned'],
    ['only scanned', { fromCache: 0, extracted: 3 }, '0 from cache · 3 scanned'],
    ['neither', { fromCache: 0, extracted: 0 }, null],
  ])('the cache line: %s', (_, fields, line) => {
    render(<ScanCompleteModal info={{ ...summary, ...fields }} onClose={vi.fn()} />);
    expect(screen.queryByText(/from cache/)?.textContent ?? null).toBe(line);
  });

  it('the skipped list starts collapsed and flips; names and reasons are text', () => {
    const skippedItems = [
      { name: '<b>Broken</b>', reason: 'no moduleinfo / manifest / Info.plist' },
      { name: 'Util', reason: 'not Instrument/Fx (Tools)' },
    ];
    render(<ScanCompleteModal info={{ ...summary, errors: 2, skippedItems }} onClose={vi.fn()} />);
    const toggle = screen.getByRole('button', { name: /Skipped \(no moduleinfo \/ not Instrument\/Fx\)/ });
    expect(toggle.textContent).toContain('2');
    expect(screen.queryByTestId('skipped-list')).toBeNull();
    fireEvent.click(toggle);
    expect(screen.getByText('<b>Broken</b>')).toBeTruthy();
    expect(screen.getByText('not Instrument/Fx (Tools)')).toBeTruthy();
    fireEvent.click(toggle);
    expect(screen.queryByTestId('skipped-list')).toBeNull();
  });

  it('errors without a saved list say so', () => {
    render(<ScanCompleteModal info={{ ...summary, errors: 3 }} onClose={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: /Skipped/ }));
    expect(screen.getByText('Skipped list not saved.')).toBeTruthy();
  });
});
