// Loaded only on the update facility's own install path. The process-restart
// command is not registered in the host, so this call fails with its text.
import { invoke } from './bridge';

export function relaunch(): Promise<unknown> {
  return invoke('plugin:process|restart');
}
