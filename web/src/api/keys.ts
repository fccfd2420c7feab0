// The query keys of the cloud service's records, one factory per entity, kept below every data
// module: a write of one entity marks another's list stale without the two importing each other.
export const macroKeys = {
  all: ["macros"] as const,
  detail: (id: string) => ["macros", id] as const,
};

export const profileKeys = {
  all: ["profiles"] as const,
};

export const scriptKeys = {
  all: ["scripts"] as const,
};
