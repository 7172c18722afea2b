// Where the upgrade hint leads.
import { upsellAddresses } from '../api/bridge';

/** The address the upgrade hint opens for a membership source. */
export function upsellUrl(source: string | undefined | null): string {
  const a = upsellAddresses();
  if (source === 'patreon') return a.patreon;
  if (source === 'subscribestar') return a.subscribestar;
  return a.site;
}
