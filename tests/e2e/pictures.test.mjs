// Pictures of every shape in their boxes, through the page against the real back end and the
// cloud stand-in, at the window's restored size and at its minimum: the administrator's catalog
// cards crop a large and a small picture to their 16:9 area under the status badge, and the
// library's cards keep their 16:9 area for square, 16:10 and wide pictures, each scaled to fit,
// so no card and no row of the grid grows with its picture.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { screenshot, startSession, until } from './harness.mjs';
import { presenceSkip } from './lan.mjs';
import { pluginPicture } from './picture.mjs';

const ADMIN = 'paula.pictures@example.com';
// Each plug-in with the picture its catalog entry gets ([width, height]; none for the last).
const PICTURES = [
  ['Large Picture', 'com.pics.large', [1440, 900]],
  ['Small Icon', 'com.pics.small', [128, 128]],
  ['Square Face', 'com.pics.square', [600, 600]],
  ['Wide Strip', 'com.pics.wide', [1200, 300]],
  ['No Picture', 'com.pics.none', null],
];
const SIZES = [
  [1440, 900],
  [800, 600],
];

/**
 * The boxes of `cards` ({cards}) and of the part each of `parts` names inside every card ({NAME}),
 * all read at once, once two readings apart agree: a card redrawn after a resize, or beside a
 * layer that closes, moves meanwhile.
 */
async function settledBoxes(cards, parts) {
  const read = () =>
    cards.evaluateAll((els, parts) => {
      // Each element's box as {x, y, width, height, bottom, right}.
      const box = (e) => {
        const r = e.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height, bottom: r.bottom, right: r.right };
      };
      const inside = Object.entries(parts).map(([name, selector]) => [name, els.map((c) => box(c.querySelector(selector)))]);
      return { cards: els.map(box), ...Object.fromEntries(inside) };
    }, parts);
  let last = '';
  return until(async () => {
    const now = JSON.stringify(await read());
    const same = now === last;
    last = now;
    return same && JSON.parse(now);
  }, 'the cards to stay in place');
}

/** Waits until the four pictures among `cards` have loaded. */
const picturesLoaded = (cards, timeoutMs) =>
  until(
    () => cards.locator('img').evaluateAll((imgs) => imgs.length === 4 && imgs.every((i) => i.complete && i.naturalWidth > 0)),
    'the pictures to load',
    timeoutMs,
  );

/**
 * How each picture among `cards` is fitted, and whether its box is exactly its area's, once all
 * four are drawn (a card redrawn after a resize may be between its pictures for a moment).
 */
const fits = async (cards) => {
  await until(async () => (await cards.locator('img').count()) === 4, 'the four pictures drawn');
  return cards.locator('img').evaluateAll((imgs) =>
    imgs.map((img) => {
      const r = img.getBoundingClientRect();
      const area = img.parentElement.getBoundingClientRect();
      return { fit: getComputedStyle(img).objectFit, fills: r.x === area.x && r.y === area.y && r.width === area.width && r.height === area.height };
    }),
  );
};

const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1, `${what}: ${a} against ${b}`);

describe('pictures in their boxes through the page', { skip: presenceSkip }, () => {
  let session;
  let page;

  before(async () => {
    session = await startSession({
      admin: ADMIN,
      account: { email: ADMIN, password: 'pictures-password' },
      settings: { permissionsOnboardingShown: true, viewMode: 'cards' },
      async prepare({ cloud, here }) {
        await cloud.submitInventory(
          here,
          PICTURES.map(([name, bundle]) => ({ name, vendor: 'Picture Works', categories: ['Utility'], bundle_identifier: bundle })),
        );
        for (const [, bundle, size] of PICTURES) if (size) await cloud.uploadImage(bundle, pluginPicture(...size));
      },
      signedIn: true,
    });
    page = session.page;
    page.setDefaultTimeout(15000);
  });

  after(() => session?.stop());

  it('crops catalog pictures, large and small, to the 16:9 area under the badge', async () => {
    await page.getByTitle('Admin: Plugin Catalog').click();
    // The pictured entries moved on to Approved with their pictures.
    await page.getByRole('tab', { name: 'All', exact: true }).click();
    await page.getByTestId('AdminCatalogView').getByRole('button', { name: 'Card view' }).click();
    const cards = page.getByTestId('catalog-card');
    await until(async () => (await cards.count()) === PICTURES.length, 'the catalog cards');
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await picturesLoaded(cards);
      const { cards: cardBoxes, areas, names, badges } = await settledBoxes(cards, {
        areas: '.catalog-card-image',
        names: '.catalog-card-name',
        badges: '[data-testid="status-badge"]',
      });
      for (let i = 0; i < PICTURES.length; i++) {
        const [name] = PICTURES[i];
        const [card, area, title, badge] = [cardBoxes[i], areas[i], names[i], badges[i]];
        near(area.width, card.width - 2, `${name}: the area spans the card`);
        near(area.height, (area.width * 9) / 16, `${name}: the area is 16:9`);
        assert.ok(title.y >= area.bottom, `${name}: its name lies below the picture`);
        assert.ok(badge.right <= area.right - 5 && badge.y >= area.y + 5 && badge.bottom <= area.bottom, `${name}: the badge lies over the area`);
        near(card.height, cardBoxes[0].height, `${name}: as high as the others`);
      }
      assert.deepEqual(await fits(cards), Array(4).fill({ fit: 'cover', fills: true }));
      await screenshot(page, 'catalog', `cards-pictures-${width}x${height}`);
    }
    await page.getByTitle('Admin: Plugin Catalog').click();
  });

  it('keeps the library cards 16:9 for square, 16:10 and wide pictures, scaled to fit', async () => {
    const cards = page.getByTestId('plugin-card');
    await until(async () => (await cards.count()) === PICTURES.length, 'the library cards');
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await picturesLoaded(cards, 30000);
      const { cards: cardBoxes, areas, names } = await settledBoxes(cards, {
        areas: '.plugin-card-image',
        names: '[data-testid="plugin-name"]',
      });
      for (let i = 0; i < cardBoxes.length; i++) {
        near(areas[i].height, (areas[i].width * 9) / 16, `card ${i}: the area is 16:9`);
        assert.ok(names[i].y >= areas[i].bottom, `card ${i}: the name lies below the picture`);
        // Cards side by side are as high as each other: no picture stretches its grid row.
        const besides = cardBoxes.filter((c) => c.y === cardBoxes[i].y);
        for (const other of besides) near(other.height, cardBoxes[i].height, `card ${i}: its row`);
      }
      assert.deepEqual(await fits(cards), Array(4).fill({ fit: 'contain', fills: true }));
      await screenshot(page, 'library', `cards-pictures-${width}x${height}`);
    }
  });
});
