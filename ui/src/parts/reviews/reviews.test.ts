import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LauncherReviews, ReviewItem } from '../../api/types';
import { store } from '../../model/store';
import { game, resetStore, settle } from '../../testing/fixtures';
import { installFakeShell, removeFakeShell } from '../../testing/fake-shell';
import { filterEmotes } from './emote-picker';
import {
  bindReviewSection,
  bindStarInput,
  filterReviews,
  initial,
  openRatePrompt,
  reviewSection,
  type ReviewFilter,
} from './reviews';
import { EMOTES, emoteUrl, installEmoteFallback, reviewHtml } from './text';

let submitted: Record<string, unknown>[];
let submitAnswer: () => unknown;

beforeEach(() => {
  document.body.replaceChildren();
  resetStore();
  submitted = [];
  submitAnswer = () => null;
  installFakeShell({
    submit_review: (args) => {
      submitted.push(args);
      return submitAnswer();
    },
  });
});
afterEach(removeFakeShell);

const IMG = (name: string) =>
  `<img class="emote" src="https://studio.test/wp-content/themes/twentytwentytwo/img/emotes/${name}.png" alt=":${name}:" title=":${name}:" loading="lazy">`;
const SPOILER = (inner: string) =>
  `<span class="hx-spoiler" tabindex="0" title="Spoiler — hover to reveal">${inner}</span>`;
const LINK = (href: string, text = href) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${text}</a>`;

describe('reviewHtml', () => {
  it.each([
    ['plain text', 'Loved it.', 'Loved it.'],
    ['markup is escaped once', '<b>x</b> & "q" \'s', '&lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot; &#39;s'],
    ['an entity stays visible as typed', '&amp; &lt;', '&amp;amp; &amp;lt;'],
    ['lines with and without carriage returns', 'a\r\nb\nc', 'a<br>b<br>c'],
    ['an emote of the list', 'hi :AsterHappy:!', `hi ${IMG('AsterHappy')}!`],
    ['an emote outside the list', ':notInTheList_2:', IMG('notInTheList_2')],
    ['emote-like text with other characters', ':not-one: :a b:', ':not-one: :a b:'],
    ['a time', '12:30:45', `12${IMG('30')}45`],
    ['two spoilers on a line', '||one|| and ||two <i>||', `${SPOILER('one')} and ${SPOILER('two &lt;i&gt;')}`],
    ['a spoiler never spans lines', '||a\nb||', '||a<br>b||'],
    ['an emote inside a spoiler is its text', '||:AsterSad:||', SPOILER(':AsterSad:')],
    ['an emote before a spoiler at one place', ':x:||y||', `${IMG('x')}${SPOILER('y')}`],
    [
      'a link takes everything up to white space',
      'see https://ex.com/a?b=1&c=2, then',
      `see ${LINK('https://ex.com/a?b=1&amp;c=2,')} then`,
    ],
    ['a link with http', 'http://ex.com', LINK('http://ex.com/', 'http://ex.com')],
    ['no scheme, no link', 'www.ex.com and ex.com/x', 'www.ex.com and ex.com/x'],
    ['other schemes are text', 'javascript:alert(1) ftp://x', 'javascript:alert(1) ftp://x'],
    ['a link that is not an address is text', 'https://[bad', 'https://[bad'],
    [
      'a link cannot break out of its attribute',
      'https://ex.com/"onmouseover="x',
      LINK('https://ex.com/%22onmouseover=%22x', 'https://ex.com/&quot;onmouseover=&quot;x'),
    ],
    ['a long word stays whole', 'a'.repeat(300), 'a'.repeat(300)],
    ['surrogate pairs pass through', '🦊 :fox: 𝒜', `🦊 ${IMG('fox')} 𝒜`],
    ['empty text', '', ''],
  ])('%s', (_name, text, expected) => {
    expect(String(reviewHtml(text))).toBe(expected);
  });

  it('encodes emote names into the folder address', () => {
    expect(emoteUrl('a_b', 'https://s.test/e/')).toBe('https://s.test/e/a_b.png');
  });

  it('shows the text of an emote whose picture fails to load', () => {
    installEmoteFallback();
    const p = document.createElement('p');
    p.innerHTML = String(reviewHtml('at 12:30:45'));
    document.body.append(p);
    p.querySelector('img')!.dispatchEvent(new Event('error'));
    expect(p.textContent).toBe('at 12:30:45');
    expect(p.querySelector('img')).toBeNull();
  });
});

describe('emotes', () => {
  it('has 155 distinct names that the format reads as emotes', () => {
    expect(EMOTES).toHaveLength(155);
    expect(new Set(EMOTES).size).toBe(155);
    for (const name of EMOTES) expect(name).toMatch(/^[A-Za-z0-9_]+$/);
  });
  it.each([
    ['', 155],
    ['  ', 155],
    ['aster', 7],
    [' HAPPY ', 15],
    ['zzz', 0],
  ])('the search %j finds %i', (query, n) => {
    expect(filterEmotes(query)).toHaveLength(n);
  });
});

describe('the star input', () => {
  const setup = () => {
    document.body.innerHTML =
      '<div class="star-input" data-value="2">' +
      [1, 2, 3, 4, 5].map((n) => `<button class="star-btn" data-star="${n}"></button>`).join('') +
      '</div>';
    const el = document.querySelector<HTMLElement>('.star-input')!;
    const heard: number[] = [];
    bindStarInput(el, (n) => heard.push(n));
    const full = () => [...el.querySelectorAll('path')].filter((p) => p.getAttribute('fill') === '#e7b44c').length;
    const star = (n: number) => el.querySelector<HTMLElement>(`[data-star="${n}"]`)!;
    return { el, heard, full, star };
  };
  it.each([
    [
      'hovering paints up to the star',
      (t: ReturnType<typeof setup>) => t.star(4).dispatchEvent(new MouseEvent('mouseover', { bubbles: true })),
      4,
      '2',
      [],
    ],
    [
      'leaving repaints the value',
      (t: ReturnType<typeof setup>) => {
        t.star(4).dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
        t.el.dispatchEvent(new MouseEvent('mouseleave'));
      },
      2,
      '2',
      [],
    ],
    ['clicking sets the value', (t: ReturnType<typeof setup>) => t.star(5).click(), 5, '5', [5]],
    [
      'clicking lower, then leaving, keeps the click',
      (t: ReturnType<typeof setup>) => {
        t.star(1).click();
        t.el.dispatchEvent(new MouseEvent('mouseleave'));
      },
      1,
      '1',
      [1],
    ],
  ])('%s', (_n, act, full, value, heard) => {
    const t = setup();
    act(t);
    expect(t.full()).toBe(full);
    expect(t.el.dataset.value).toBe(value);
    expect(t.heard).toEqual(heard);
  });
});

const item = (fields: Partial<ReviewItem>): ReviewItem => ({
  author: 'someone',
  rating: 4,
  reviewText: 'text',
  gameVersion: '1.0',
  perspective: '',
  createdAt: 1_700_000_000,
  ...fields,
});

const doc = (fields: Partial<LauncherReviews> = {}): LauncherReviews => ({
  summary: { avg: 4.2, ratingCount: 3, reviewCount: 3 },
  reviews: [
    item({ author: 'ana', gameVersion: '1.0 ' }),
    item({ author: '𝒵ed', gameVersion: '1.1', perspective: 'Mystery Perspective' }),
    item({ author: '' }),
  ],
  mine: [],
  distribution: [0, 0, 1, 1, 1],
  ...fields,
});

describe('the review section', () => {
  const all: ReviewFilter = { version: 'all', perspective: 'all' };
  const render = (d: LauncherReviews | null, filter = all, installed?: string, offline = false) => {
    document.body.innerHTML = String(reviewSection(d, game('g', { version: '1.1' }), filter, installed, offline));
    return (sel: string) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
  };

  it('says why it has nothing to show', () => {
    expect(render(null, all, undefined, true)('p')).toEqual(['Reconnect to read or write reviews.']);
    expect(render(null)('p')).toEqual(['Loading reviews…']);
  });

  it('counts trimmed versions, filters on them, and shows initials by code point', () => {
    const t = render(doc());
    expect(t('#rev-fver option')).toEqual(['All versions', '1.0 (2)', '1.1 (1)']);
    expect(t('#rev-fpersp option')).toEqual(['All perspectives', 'Mystery Perspective (1)']);
    expect(t('.av')).toEqual(['A', '𝒵', '?']);
    expect(t('.rev-count')).toEqual(['3 reviews']);
    expect(t('.ov-count')).toEqual(['3 ratings']);
    expect(filterReviews(doc().reviews, { version: '1.0', perspective: 'all' }).map((r) => r.author)).toEqual([
      'ana',
      '',
    ]);
    expect(render(doc(), { version: '2.0', perspective: 'all' })('.rev-list p')).toEqual([
      'No written reviews match these filters.',
    ]);
    expect(render(doc({ reviews: [] }))('.rev-list p')).toEqual(['No written reviews yet.']);
  });

  it('draws empty bars for a distribution of zeros', () => {
    render(doc({ distribution: [0, 0, 0, 0, 0] }));
    const widths = [...document.querySelectorAll<HTMLElement>('.bar span')].map((s) => s.style.width);
    expect(widths).toEqual(['0%', '0%', '0%', '0%', '0%']);
  });

  it.each([
    ['another version reviewed', '1.1', 'Rate this game'],
    ['the installed version reviewed', '1.0', 'Edit your review'],
    ['nothing installed: the catalogue version', undefined, 'Rate this game'],
  ])('%s', (_n, installed, label) => {
    const mine = [
      {
        version: '1.0',
        displayVersion: '1.0 (Act 1)',
        rating: 4,
        reviewText: 'mine',
        perspective: 'Mystery Perspective',
      },
    ];
    expect(render(doc({ mine }), all, installed)('#rev-rate')).toEqual([label]);
  });

  it('opens the dialog with the own review and its display version; a filter change renders again', () => {
    const mine = [
      {
        version: '1.0',
        displayVersion: '1.0 (Act 1)',
        rating: 4,
        reviewText: 'mine',
        perspective: 'Mystery Perspective',
      },
    ];
    const d = doc({ mine });
    const filter = { ...all };
    let renders = 0;
    render(d, filter, '1.0');
    bindReviewSection(
      document.body,
      game('g', { version: '1.1' }),
      d,
      filter,
      () => renders++,
      () => {},
      '1.0',
    );
    const fver = document.querySelector<HTMLSelectElement>('#rev-fver')!;
    fver.value = '1.1';
    fver.dispatchEvent(new Event('change'));
    expect(filter.version).toBe('1.1');
    expect(renders).toBe(1);
    document.querySelector<HTMLElement>('#rev-rate')!.click();
    expect(document.querySelector('.rate-vchip')!.textContent).toBe('1.0 (Act 1)');
    expect(document.querySelector('.rate-hint')!.textContent).toBe('Great');
    expect(document.querySelector<HTMLSelectElement>('#rate-persp')!.value).toBe('Mystery Perspective');
    expect(document.querySelector<HTMLTextAreaElement>('#rate-text')!.value).toBe('mine');
    expect(document.querySelector('#rate-remove')).not.toBeNull();
    expect(document.querySelector('#rate-dismiss')!.textContent).toBe('Cancel');
  });
});

describe('the rating dialog', () => {
  const open = (extra: Partial<Parameters<typeof openRatePrompt>[0]> = {}) => {
    const events: string[] = [];
    openRatePrompt({
      title: 'G',
      displayVersion: '1.0',
      slug: 'g',
      version: '1.0',
      onSaved: () => events.push('saved'),
      onDismiss: () => events.push('dismissed'),
      ...extra,
    });
    const $ = <T extends HTMLElement>(sel: string) => document.querySelector<T>(sel)!;
    return { events, $ };
  };

  it('asks for a star first, then sends the rating, perspective and text', async () => {
    const { events, $ } = open();
    $('#rate-save').click();
    expect($('#rate-status').textContent).toBe('Pick a star rating first.');
    expect(submitted).toEqual([]);
    $('[data-star="3"]').click();
    expect($('.rate-hint').textContent).toBe('Good');
    $<HTMLTextAreaElement>('#rate-text').value = 'ok <b>';
    $('#rate-save').click();
    expect($('#rate-status').textContent).toBe('Saving…');
    await settle();
    expect(submitted).toEqual([
      { slug: 'g', version: '1.0', rating: 3, text: 'ok <b>', perspective: 'All Perspectives' },
    ]);
    expect(events).toEqual(['saved']);
  });

  it('removes a rating with 0 and shows a failure in place', async () => {
    submitAnswer = () => {
      throw 'Failed to submit review';
    };
    const { events, $ } = open({
      existing: { version: '1.0', displayVersion: '1.0', rating: 5, reviewText: '', perspective: '' },
    });
    $('#rate-remove').click();
    expect($('#rate-status').textContent).toBe('Removing…');
    await settle();
    expect(submitted[0].rating).toBe(0);
    expect($('#rate-status').textContent).toBe('Failed to submit review');
    expect(events).toEqual([]);
  });

  it.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['the dismiss button', () => document.querySelector<HTMLElement>('#rate-dismiss')!.click()],
    ['a click outside', () => document.querySelector<HTMLElement>('.rate-overlay')!.click()],
  ])('closing with %s runs the dismiss action once', (_n, act) => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const { events } = open();
    act();
    act();
    vi.advanceTimersByTime(200);
    vi.useRealTimers();
    expect(events).toEqual(['dismissed']);
    expect(document.querySelector('.rate-overlay')).toBeNull();
  });

  it('offline: an alert only', () => {
    store.setSession(1, true);
    open();
    expect(document.querySelector('.rate-overlay')).toBeNull();
    expect(document.querySelector('.modal h3')!.textContent).toBe('Offline');
  });

  it('the emote picker inserts at the caret, searches, and closes on Escape without closing the dialog', () => {
    const { events, $ } = open();
    const area = $<HTMLTextAreaElement>('#rate-text');
    area.value = 'ab';
    area.setSelectionRange(1, 1);
    $('#rate-emote').click();
    const search = $<HTMLInputElement>('.emote-search');
    expect(search.placeholder).toBe('Search 155 emotes…');
    expect(document.querySelectorAll('.emote-pick')).toHaveLength(155);
    search.value = 'fox';
    search.dispatchEvent(new Event('input'));
    expect([...document.querySelectorAll<HTMLElement>('.emote-pick')].map((b) => b.dataset.name)).toEqual(['fox']);
    $('.emote-pick').click();
    expect(area.value).toBe('a:fox:b');
    expect(area.selectionStart).toBe(6);
    expect(document.querySelector('.emote-pop')).not.toBeNull();
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(document.querySelector('.emote-pop')).toBeNull();
    expect(events).toEqual([]);
    $('#rate-emote').click();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(document.querySelector('.emote-pop')).toBeNull();
  });
});

it('initial takes whole code points', () => {
  expect(initial('élan')).toBe('É');
  expect(initial('😀x')).toBe('😀');
  expect(initial('')).toBe('?');
});
