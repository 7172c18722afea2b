import { describe, expect, it } from 'vitest';
import { isCancelled, isRefusedSession, withoutAddress } from './failures';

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

  it.each([
    [
      'HTTP status server error (500 Internal Server Error) for url (https://127.0.0.1:4/wp-json/v1/manifest?game=g&platform=pc)',
      'HTTP status server error (500 Internal Server Error)',
    ],
    ['error sending request for url (https://x/files/a?sig=abc): timed out', 'error sending request: timed out'],
    [
      'HTTP status client error (403 Forbidden) downloading big0',
      'HTTP status client error (403 Forbidden) downloading big0',
    ],
  ])('a row drops the address: %s', (text, shown) => {
    expect(withoutAddress(text)).toBe(shown);
  });
});
