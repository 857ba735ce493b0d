export { api, firmwareDialog, type Api } from './api';
export { logFailure } from './logFailure';
export {
  bootThemeMode,
  isShellPresent,
  type ShellBridge,
  type PickFileOptions,
  type FileFilter,
} from './bridge';
export { subscribe, type EventName, type EventPayloads, type Unsubscribe } from './events';
export { previewFailures } from './preview';
export type * from './types';
