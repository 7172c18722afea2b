import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { confirmDialog, openLightbox, openModal, showAlert, starInput, starRating } from './widgets';
import { html } from './safe';

const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

beforeEach(() => {
  document.body.replaceChildren();
  vi.useFakeTimers({ toFake: ['setTimeout'] });
});
afterEach(() => vi.useRealTimers());

const key = (k: string) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k }));

describe('dialogs', () => {
  it('openModal escapes the title, fades in, and closes on its button, the overlay and Escape', async () => {
    openModal('<b>T</b>', html`<p id="inner">body</p>`);
    const overlay = document.querySelector<HTMLElement>('.modal-overlay')!;
    expect(overlay.querySelector('.modal[role="dialog"][aria-modal="true"] .modal-head h3')!.textContent).toBe(
      '<b>T</b>',
    );
    expect(overlay.querySelector('.modal-body #inner')).not.toBeNull();
    await frame();
    expect(overlay.classList.contains('show')).toBe(true);
    overlay.querySelector<HTMLElement>('.modal')!.click();
    expect(overlay.classList.contains('show')).toBe(true);
    overlay.click();
    expect(overlay.classList.contains('show')).toBe(false);
    vi.advanceTimersByTime(160);
    expect(document.querySelector('.modal-overlay')).toBeNull();

    openModal('a', html``);
    openModal('b', html``);
    key('Escape');
    vi.advanceTimersByTime(160);
    expect(document.querySelectorAll('.modal-overlay')).toHaveLength(0);
  });

  it('confirmDialog answers true only for its confirm button', async () => {
    const yes = confirmDialog('Delete?', 'Really <all>?', { confirmLabel: 'Delete', danger: true });
    const confirm = document.querySelector<HTMLButtonElement>('.modal-foot .btn-primary')!;
    expect(confirm.className).toBe('btn-primary btn-danger-solid');
    expect(confirm.textContent).toBe('Delete');
    expect(document.querySelector('.modal.modal-sm .modal-body p.muted')!.textContent).toBe('Really <all>?');
    confirm.click();
    await expect(yes).resolves.toBe(true);

    for (const act of [
      () => key('Escape'),
      () => document.querySelector<HTMLElement>('.btn-ghost')!.click(),
      () => document.querySelector<HTMLElement>('.modal-overlay')!.click(),
    ]) {
      document.body.replaceChildren();
      const no = confirmDialog('t', 'm');
      expect(document.querySelector('.modal-foot .btn-primary')!.textContent).toBe('Confirm');
      act();
      await expect(no).resolves.toBe(false);
    }
  });

  it('showAlert shows the text as text', () => {
    showAlert('Could not reconnect', '<img src=x>');
    expect(document.querySelector('.modal-body p.muted')!.textContent).toBe('<img src=x>');
    expect(document.querySelector('.modal-body img')).toBeNull();
  });

  it('openLightbox shows http(s) pictures only and closes on a click', () => {
    openLightbox('https://cdn.test/a.png');
    const box = document.querySelector<HTMLElement>('.lightbox')!;
    expect(box.querySelector('img')!.getAttribute('src')).toBe('https://cdn.test/a.png');
    box.click();
    vi.advanceTimersByTime(160);
    expect(document.querySelector('.lightbox')).toBeNull();
    openLightbox('javascript:alert(1)');
    expect(document.querySelector('.lightbox img')!.getAttribute('src')).toBe('');
  });
});

describe('stars', () => {
  const fills = (markup: string) => {
    const el = document.createElement('div');
    el.insertAdjacentHTML('beforeend', markup);
    return [...el.querySelectorAll('path')].map((p) => p.getAttribute('fill'));
  };
  it('starRating rounds to halves and labels the value', () => {
    const markup = String(starRating(3.74));
    expect(fills(markup)).toEqual(['#e7b44c', '#e7b44c', '#e7b44c', 'url(#vzl-half)', '#3f3a55']);
    expect(markup).toContain('aria-label="3.7 out of 5"');
    expect(fills(String(starRating('x')))).toEqual(Array(5).fill('#3f3a55'));
  });
  it('starInput clamps to whole stars', () => {
    expect(fills(String(starInput(7)))).toEqual(Array(5).fill('#e7b44c'));
    const markup = String(starInput(2.4));
    expect(markup).toContain('data-value="2"');
    expect(markup).toContain('aria-label="1 star"');
    expect(markup).toContain('aria-label="2 stars"');
  });
});
