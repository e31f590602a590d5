// Records one application event in the native event log. Other modules get it as `footprint`.
import { invoke } from '../bridge';

export type Footprint = (kind: string, detail?: Record<string, unknown>) => void;

export const recordAppEvent: Footprint = (kind, detail) => {
  invoke('record_app_event', { kind, detail: detail ?? {} }).catch(() => {});
};
