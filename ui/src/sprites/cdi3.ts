// The parameter groups of a Live2D display-info file (".cdi3.json").
import { field } from './values';

export interface DisplayGroup {
  id: string;
  label: string;
  parameters: { id: string; label: string }[];
}

/** A value as text: anything that is not a text counts as the empty text. */
function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/** The parameters grouped by their group, groups in order of first appearance. */
export function parseCdi3(value: unknown): DisplayGroup[] {
  if (typeof value !== 'object' || value === null) return [];
  const parameters = field(value, 'Parameters');
  if (!Array.isArray(parameters)) return [];
  const names = new Map<string, string>();
  const declared = field(value, 'ParameterGroups');
  if (Array.isArray(declared))
    for (const g of declared) {
      const id = str(field(g, 'Id'));
      if (id !== '') names.set(id, str(field(g, 'Name')) || id);
    }
  const groups = new Map<string, DisplayGroup>();
  for (const p of parameters) {
    const id = str(field(p, 'Id'));
    if (id === '') continue;
    const groupId = str(field(p, 'GroupId'));
    let group = groups.get(groupId);
    if (!group) {
      group = { id: groupId, label: groupId === '' ? 'Ungrouped' : (names.get(groupId) ?? groupId), parameters: [] };
      groups.set(groupId, group);
    }
    group.parameters.push({ id, label: str(field(p, 'Name')) || id });
  }
  return [...groups.values()];
}
