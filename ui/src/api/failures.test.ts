import { describe, expect, it } from 'vitest';
import { isCancelled, isRefusedSession } from './failures';

describe('failure texts', () => {
  it.each([
    ['Install cancelled', true, false],
    ['Cancelled by the user', true, false],
    ['HTTP 401 Unauthorized', false, true],
    ['service answered 403', false, true],
    ['unauthorized device', false, true],
    ['HTTP 500 from the service', false, false],
    ['No space left on device', false, false],
  ])('%s', (text, cancelled, refused) => {
    expect([isCancelled(text), isRefusedSession(text)]).toEqual([cancelled, refused]);
  });
});
