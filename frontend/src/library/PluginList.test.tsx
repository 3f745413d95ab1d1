import { afterEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import PluginList, { cardColumns } from './PluginList';
import { holdEnterToOnePress } from '../widgets/keys';
import type { ViewMode } from '../records';
import { manyPlugins, plugin } from '../testing/plugins';
import { withLayout } from '../testing/layout';
import { painted } from '../testing/paint';
import { invoke } from '../bridge';

vi.mock('../bridge', () => ({ invoke: vi.fn(() => new Promise(() => {})), listen: vi.fn(), convertFileSrc: (p: string) => `img:${p}` }));

withLayout(1200, 800);
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

const here = 1;
const canSelect = (p: { machine_id: number; bundle_identifier: string | null; vendor: string | null }) =>
  p.machine_id === here && !!p.bundle_identifier && p.vendor !== 'Waves Audio';

describe('PluginList', () => {
  it('with 10,000 plug-ins draws only a window of rows, and only those ask for images', async () => {
    const plugins = manyPlugins(10000);
    const images = Object.fromEntries(plugins.map((p) => [p.name, p.image_url!]));
    render(<PluginList plugins={plugins} showType viewMode="list" pluginImages={images} />);
    const rows = screen.getAllByTestId('plugin-row');
    expect(rows.length).toBeGreaterThan(5);
    expect(rows.length).toBeLessThan(60);
    expect(rows[0].textContent).toContain('Plugin 00001');
    // The first frame holds the visible rows; those just below follow once it is painted.
    await painted();
    const drawn = screen.getAllByTestId('plugin-row');
    expect(drawn.length).toBe(rows.length + 6);
    await painted();
    const lookups = vi.mocked(invoke).mock.calls.filter((c) => c[0] === 'get_cached_image_path');
    expect(lookups.length).toBe(drawn.length);
  });

  it('draws a window of card rows too, in columns that fit', () => {
    render(<PluginList plugins={manyPlugins(10000)} showType viewMode="cards" />);
    const cards = screen.getAllByTestId('plugin-card');
    expect(cards.length).toBeGreaterThan(2);
    expect(cards.length).toBeLessThan(60);
    expect(cards.length % cardColumns(1200 - 32)).toBe(0);
  });

  it.each([
    [379, 1],
    [380, 1],
    [771, 1],
    [772, 2],
    [1168, 3],
  ])('a width of %i px holds %i card columns of at least 380 px', (w, n) => {
    expect(cardColumns(w)).toBe(n);
  });

  it('shows the empty state without plug-ins', () => {
    render(<PluginList plugins={[]} showType />);
    expect(screen.getByText('No plugins found')).toBeTruthy();
    expect(screen.getByText('Try a different category or search query')).toBeTruthy();
  });

  it.each([
    ['this machine, with a bundle identifier', plugin({ name: 'Mine', bundle_identifier: 'com.x.mine' }), true],
    ['another machine', plugin({ name: 'Theirs', machine_id: 2, bundle_identifier: 'com.x.theirs' }), false],
    ['no bundle identifier', plugin({ name: 'Loose' }), false],
    ['refused by the rule (Waves)', plugin({ name: 'Waves', vendor: 'Waves Audio', bundle_identifier: 'com.w.x' }), false],
  ])('selection circle: %s', (_, p, shown) => {
    const onToggleSelect = vi.fn();
    render(
      <PluginList plugins={[p]} showType selectedBundleIds={[]} onToggleSelect={onToggleSelect} canSelectPlugin={canSelect} />,
    );
    expect(screen.queryByTitle('Select') !== null).toBe(shown);
  });

  it('no circle at all without the selection props', () => {
    render(<PluginList plugins={[plugin({ name: 'Mine', bundle_identifier: 'com.x.mine' })]} showType />);
    expect(screen.queryByTitle('Select')).toBeNull();
  });

  it('a selected circle toggles without opening the row; a chip picks its category without opening', () => {
    const p = plugin({ name: 'Mine', bundle_identifier: 'com.x.mine', categories: ['Reverb', 'Fx'] });
    const onToggleSelect = vi.fn();
    const onPluginClick = vi.fn();
    const onCategoryClick = vi.fn();
    render(
      <PluginList
        plugins={[p]}
        showType
        selectedBundleIds={['com.x.mine']}
        onToggleSelect={onToggleSelect}
        onPluginClick={onPluginClick}
        onCategoryClick={onCategoryClick}
      />,
    );
    fireEvent.click(screen.getByTitle('Deselect'));
    expect(onToggleSelect).toHaveBeenCalledWith(p);
    fireEvent.click(screen.getByText('Fx'));
    expect(onCategoryClick).toHaveBeenCalledWith('Fx');
    expect(screen.getByText('Reverb').classList.contains('cat-badge')).toBe(true);
    expect(onPluginClick).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Mine'));
    expect(onPluginClick).toHaveBeenCalledWith(p);
  });

  it('rows show formats (VST3 without any), type only with showType, chips only in list form', () => {
    const bare = plugin({ name: 'Bare', categories: ['Delay'] });
    const multi = plugin({ name: 'Multi', formats: ['VST3', 'Components'], plugin_type: 'instrument', categories: null });
    const { rerender } = render(<PluginList plugins={[bare, multi]} showType={false} />);
    const [r1, r2] = screen.getAllByTestId('plugin-row');
    expect(within(r1).getByText('VST3')).toBeTruthy();
    expect(within(r2).getByText('Components')).toBeTruthy();
    expect(within(r1).queryByText('FX')).toBeNull();
    expect(within(r1).getByText('Delay').classList.contains('cat-badge')).toBe(false);
    rerender(<PluginList plugins={[bare, multi]} showType viewMode="cards" />);
    const [c1, c2] = screen.getAllByTestId('plugin-card');
    expect(within(c1).getByText('FX')).toBeTruthy();
    expect(within(c2).getByText('INST')).toBeTruthy();
    expect(within(c1).queryByText('Delay')).toBeNull();
  });

  it.each([
    ['favoriteNames decides when given', ['Echo'], false, 'Remove from favorites'],
    ['a name outside favoriteNames is not a favourite', [], true, 'Add to favorites'],
    ['is_favorite without favoriteNames', undefined, true, 'Remove from favorites'],
  ])('favourite star: %s', (_, names, isFav, title) => {
    const onToggleFavorite = vi.fn();
    const p = plugin({ name: 'Echo', is_favorite: isFav as boolean });
    render(<PluginList plugins={[p]} showType favoriteNames={names as string[] | undefined} onToggleFavorite={onToggleFavorite} />);
    fireEvent.click(screen.getByTitle(title as string));
    expect(onToggleFavorite).toHaveBeenCalledWith(p);
  });

  it('instruments get no star; eyes only with a bundle identifier', () => {
    const inst = plugin({ name: 'Synth', plugin_type: 'instrument', bundle_identifier: 'com.s' });
    const loose = plugin({ name: 'Loose' });
    render(<PluginList plugins={[inst, loose]} showType onToggleFavorite={vi.fn()} onHide={vi.fn()} onUnhide={vi.fn()} />);
    const [r1, r2] = screen.getAllByTestId('plugin-row');
    expect(within(r1).queryByTitle('Add to favorites')).toBeNull();
    expect(within(r1).getByTitle('Hide from library')).toBeTruthy();
    expect(within(r1).getByTitle('Restore to library')).toBeTruthy();
    expect(within(r2).getByTitle('Add to favorites')).toBeTruthy();
    expect(within(r2).queryByTitle('Hide from library')).toBeNull();
  });

  it('a machine label shows as a pill', () => {
    render(<PluginList plugins={[plugin({ name: 'Echo', machine_id: 2 })]} showType getMachineLabel={() => 'Laptop'} />);
    expect(screen.getByTitle('Installed on: Laptop')).toBeTruthy();
  });

  it('returns to the top when the scroll key changes, not otherwise', () => {
    const plugins = manyPlugins(500);
    const { rerender } = render(<PluginList plugins={plugins} showType scrollKey="a" />);
    const area = screen.getByTestId('plugin-list');
    area.scrollTop = 900;
    rerender(<PluginList plugins={plugins.slice(0, 400)} showType scrollKey="a" />);
    expect(area.scrollTop).toBe(900);
    rerender(<PluginList plugins={plugins} showType scrollKey="b" />);
    expect(area.scrollTop).toBe(0);
  });
});

describe('the focus when a row leaves by its own button', () => {
  const NAMES = ['Alpha', 'Bravo', 'Charlie', 'Delta'];

  // A view whose rows leave by their eye button, as hiding does in the library.
  function Hiding({ viewMode, names }: { viewMode: ViewMode; names: string[] }) {
    const [list, setList] = useState(() => names.map((name) => plugin({ name, bundle_identifier: `com.test.${name}` })));
    return (
      <main>
        <input aria-label="Search" />
        <PluginList plugins={list} showType viewMode={viewMode} onPluginClick={() => {}} onHide={(p) => setList((l) => l.filter((x) => x !== p))} />
      </main>
    );
  }

  const hideOf = (name: string) =>
    within(screen.getAllByTestId(/^plugin-(row|card)$/).find((r) => within(r).queryByText(name, { exact: true }))!).getByTitle('Hide from library');

  /** Enter on the focused button as a browser handles it: a keydown not held back clicks it. */
  const enter = (init: object = {}) => {
    const el = document.activeElement!;
    if (fireEvent.keyDown(el, { key: 'Enter', ...init }) && el instanceof HTMLButtonElement) fireEvent.click(el);
  };

  const where = () => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'the body';
    const row = el.closest('[data-row]');
    return row ? `${el.getAttribute('title')} in ${row.querySelector('[data-testid="plugin-name"]')?.textContent}` : el.getAttribute('aria-label');
  };

  it.each<[string, ViewMode, string[], string, string]>([
    ['a row', 'list', NAMES, 'Bravo', 'Hide from library in Charlie'],
    ['the last row', 'list', NAMES, 'Delta', 'Hide from library in Charlie'],
    ['the first card, the cards flowing into lines drawn anew', 'cards', NAMES, 'Alpha', 'Hide from library in Bravo'],
    ["the only row: the view's first control", 'list', ['Alpha'], 'Alpha', 'Search'],
  ])('Enter on the eye of %s hides it and gives the focus to the neighbouring row', async (_, viewMode, names, hidden, focus) => {
    render(<Hiding viewMode={viewMode} names={names} />);
    hideOf(hidden).focus();
    enter();
    await act(async () => {});
    expect(screen.queryByText(hidden, { exact: true })).toBeNull();
    expect(where()).toBe(focus);
  });

  it('a held Enter hides one row: its repeats hide nothing on the row that takes the focus', async () => {
    const release = holdEnterToOnePress(window);
    try {
      render(<Hiding viewMode="list" names={NAMES} />);
      hideOf('Alpha').focus();
      enter();
      await act(async () => {});
      for (let i = 0; i < 10; i++) {
        enter({ repeat: true });
        await act(async () => {});
      }
      expect(screen.getAllByTestId('plugin-name').map((n) => n.textContent)).toEqual(['Bravo', 'Charlie', 'Delta']);
      expect(where()).toBe('Hide from library in Bravo');
      // Pressed again: the next one goes.
      enter();
      await act(async () => {});
      expect(screen.getAllByTestId('plugin-name').map((n) => n.textContent)).toEqual(['Charlie', 'Delta']);
    } finally {
      release();
    }
  });
});
