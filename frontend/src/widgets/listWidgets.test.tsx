import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import FavoriteStar from './FavoriteStar';
import HideButton from './HideButton';
import InstalledOnPill from './InstalledOnPill';
import SelectCircle from './SelectCircle';
import Tag from './Tag';
import TypeBadge from './TypeBadge';
import UploadingIndicator from './UploadingIndicator';

afterEach(cleanup);

describe('small list widgets', () => {
  it.each([
    ['instrument', false, 'INST', 'rgb(56, 189, 248)'],
    ['instrument', true, 'Instrument', 'rgb(56, 189, 248)'],
    ['fx', true, 'FX', 'rgb(251, 146, 60)'],
    ['other', false, 'FX', 'rgb(251, 146, 60)'],
  ])('TypeBadge %s (full label %s) reads %s', (type, fullLabel, text, color) => {
    render(<TypeBadge type={type} fullLabel={fullLabel} size="lg" />);
    expect(getComputedStyle(screen.getByText(text)).color).toBe(color);
  });

  it('a Tag is a clickable badge only with onClick', () => {
    const onClick = vi.fn();
    render(
      <>
        <Tag text="Reverb" size="lg" onClick={onClick} />
        <Tag text="VST3" size="sm" uppercase />
      </>,
    );
    fireEvent.click(screen.getByText('Reverb'));
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Reverb').classList.contains('cat-badge')).toBe(true);
    expect(screen.getByText('VST3').classList.contains('cat-badge')).toBe(false);
    expect(getComputedStyle(screen.getByText('VST3')).fontSize).toBe('10px');
  });

  it.each<[string, JSX.Element, string]>([
    ['star, active', <FavoriteStar active onToggle={() => {}} />, 'Remove from favorites'],
    ['star, inactive', <FavoriteStar active={false} onToggle={() => {}} />, 'Add to favorites'],
    ['eye, hide', <HideButton mode="hide" onClick={() => {}} />, 'Hide from library'],
    ['eye, unhide', <HideButton mode="unhide" onClick={() => {}} />, 'Restore to library'],
    ['circle, selected', <SelectCircle selected onClick={() => {}} />, 'Deselect'],
    ['circle, not selected', <SelectCircle selected={false} onClick={() => {}} />, 'Select'],
  ])('%s: tooltip, and a click does not reach the row', (_, widget, title) => {
    const row = vi.fn();
    render(<div onClick={row}>{widget}</div>);
    fireEvent.click(screen.getByTitle(title));
    expect(row).not.toHaveBeenCalled();
  });

  it('the star may let the click through', () => {
    const row = vi.fn();
    const onToggle = vi.fn();
    render(
      <div onClick={row}>
        <FavoriteStar active={false} onToggle={onToggle} stopPropagation={false} />
      </div>,
    );
    fireEvent.click(screen.getByTitle('Add to favorites'));
    expect([onToggle.mock.calls.length, row.mock.calls.length]).toEqual([1, 1]);
  });

  it('InstalledOnPill and UploadingIndicator', () => {
    render(
      <>
        <InstalledOnPill label="Road Laptop" />
        <UploadingIndicator inline />
        <UploadingIndicator />
      </>,
    );
    expect(screen.getByTitle('Installed on: Road Laptop').textContent).toBe('Road Laptop');
    expect(screen.getByText('Uploading…')).toBeTruthy();
    expect(screen.getByTestId('uploading-layer').querySelector('[role=progressbar]')).not.toBeNull();
  });
});
