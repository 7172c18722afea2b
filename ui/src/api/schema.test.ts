// The page's command map, answers, events and record types against the native
// side's table, events and the records they reach (native-schema.json is written from, and checked
// against, the native code by the page_schema test of the C++ suite).
import { expect, it } from 'vitest';
import schema from './native-schema.json';
import { COMMAND_ARGS, COMMAND_RESULTS, EVENT_PAYLOADS } from './commands';
import { RECORD_KEYS } from './types';

it('names every native command, with its argument keys and types', () => {
  expect(Object.keys(COMMAND_ARGS).sort()).toEqual(Object.keys(schema.commands).sort());
  for (const [name, args] of Object.entries(schema.commands)) {
    const page = (COMMAND_ARGS as Record<string, Record<string, string>>)[name];
    expect(page, name).toBeDefined();
    expect(Object.entries(page).sort(), name).toEqual(Object.entries(args as Record<string, string>).sort());
  }
});

it('reads every answer as the native side writes it', () => {
  expect(COMMAND_RESULTS).toEqual(schema.results);
});

it('names every native event with its payload', () => {
  expect(EVENT_PAYLOADS).toEqual(schema.events);
});

it('declares the records the native side reads and writes with the same keys', () => {
  for (const [name, keys] of Object.entries(schema.records)) {
    const page = (RECORD_KEYS as Record<string, readonly string[]>)[name];
    expect(page, name).toBeDefined();
    expect([...page].sort(), name).toEqual([...(keys as string[])].sort());
  }
  expect(Object.keys(RECORD_KEYS).sort()).toEqual(Object.keys(schema.records).sort());
});
