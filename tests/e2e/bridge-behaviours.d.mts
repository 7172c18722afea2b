export interface BridgeBehaviour {
  name: string;
  run: (
    shell: import('../../ui/src/bridge').VzlShell,
    emit: (event: string, payload: unknown) => void,
  ) => Promise<unknown>;
  expect: unknown;
}
export const bridgeBehaviours: BridgeBehaviour[];
