// The macros and profiles as the pages and the sync with the core read and write them: one
// door to the cloud service for both, which tests replace with a service in memory.
import { apiClient, type MacroRecord, type ProfileRecord } from "./client";

export interface RecordsService {
  getProfiles(): Promise<ProfileRecord[]>;
  getMacros(): Promise<MacroRecord[]>;
  createProfile(fields: { name: string; file_path?: string }): Promise<ProfileRecord>;
  deleteProfile(id: string): Promise<void>;
  updateProfile(record: Partial<ProfileRecord> & { id: string }): Promise<ProfileRecord>;
  getMacro(id: string): Promise<MacroRecord>;
  createMacro(fields: Partial<MacroRecord>): Promise<MacroRecord>;
  updateMacro(record: Partial<MacroRecord> & { id: string }): Promise<MacroRecord>;
  deleteMacro(id: string): Promise<void>;
}

export let recordsService: RecordsService = {
  getProfiles: () => apiClient.getProfiles(),
  getMacros: () => apiClient.getMacros(),
  createProfile: (fields) => apiClient.createProfile(fields),
  deleteProfile: async (id) => {
    await apiClient.deleteProfile(id);
  },
  updateProfile: (record) => apiClient.updateProfile(record),
  getMacro: (id) => apiClient.getMacro(id),
  createMacro: (fields) => apiClient.createMacro(fields),
  updateMacro: (record) => apiClient.updateMacro(record),
  deleteMacro: async (id) => {
    await apiClient.deleteMacro(id);
  },
};

export function setRecordsService(service: RecordsService): void {
  recordsService = service;
}
