import { expect, it } from 'vitest';
import { Disposables, nextViewOwner, viewOwner } from './lifecycle';

it('an owner runs its cleanups once, newest first, with its children; late additions run at once', () => {
  const ran: string[] = [];
  const owner = new Disposables();
  owner.add(() => ran.push('first'));
  const child = owner.child();
  child.add(() => ran.push('child'));
  const early = owner.add(() => ran.push('early'));
  const target = new EventTarget();
  let heard = 0;
  owner.listen(target, 'ping', () => heard++);
  early();
  early();
  target.dispatchEvent(new Event('ping'));
  owner.dispose();
  owner.dispose();
  target.dispatchEvent(new Event('ping'));
  expect([ran, heard, owner.disposed, child.disposed]).toEqual([['early', 'child', 'first'], 1, true, true]);
  owner.add(() => ran.push('late'));
  expect(ran.at(-1)).toBe('late');
});

it('the next view owner disposes the one before', () => {
  const first = nextViewOwner();
  expect(viewOwner()).toBe(first);
  const second = nextViewOwner();
  expect([first.disposed, second.disposed]).toEqual([true, false]);
});
