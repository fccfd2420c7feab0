// The English string table. A text is named "section.key"; counted texts carry the
// endings _one and _other and are picked by the plural rule for `count`.
export const en = {
  nav: {
    macros: "Macros",
    scripts: "Scripts",
    marketplace: "Marketplace",
    settings: "Settings",
  },
  shell: {
    updateAvailable: "Update available",
  },
  titleBar: {
    minimize: "Minimize",
    maximize: "Maximize",
    restore: "Restore",
    close: "Close",
  },
  errorBoundary: {
    title: "Something went wrong",
    goHome: "Go Home",
    unexpected: "An unexpected error occurred",
  },
  panic: {
    message: "All macros and scripts were suspended because Ctrl+Alt+Delete was pressed.",
    resumeAll: "Resume All",
    goToSettings: "Go to Settings",
  },
  theme: {
    system: "System",
    light: "Light",
    dark: "Dark",
  },
  common: {
    unnamed: "Unnamed",
    cancel: "Cancel",
    save: "Save",
    delete: "Delete",
    create: "Create",
    close: "Close",
    loading: "Loading...",
  },
  statusBar: {
    activeApplication: "Active application",
    none: "None",
    macros_one: "{{count}} macro",
    macros_other: "{{count}} macros",
    macrosRunning_one: "{{count}} macro running",
    macrosRunning_other: "{{count}} macros running",
    noMacrosRunning: "No macros running",
    scripts_one: "{{count}} script",
    scripts_other: "{{count}} scripts",
    scriptsRunning_one: "{{count}} script running",
    scriptsRunning_other: "{{count}} scripts running",
    noScriptsRunning: "No scripts running",
  },
  profiles: {
    title: "Profiles",
    addProfile: "Add Profile",
    global: "Global",
    macroCount_one: "{{count}} macro",
    macroCount_other: "{{count}} macros",
    loadFailed: "Failed to load profiles.",
    tryAgain: "Try again",
    addTitle: "Add Application Profile",
    profileName: "Profile name",
    selectProgram: "Select a program",
    searchPrograms: "Search programs...",
    refresh: "Refresh",
    noMatch: "No macros match your search.",
    created: "Profile created",
    createFailed: "Failed to create profile",
    deleteFailed: "Failed to delete profile",
    deleteTitle: "Delete Profile",
    deleteConfirm:
      'Delete profile "{{name}}"? Macros in this profile will not be deleted, but their bindings will be removed.',
    deleted: 'Profile "{{name}}" deleted',
  },
  pages: {
    comingSoon: "This page is not ready yet.",
  },
};

export type StringTable = typeof en;
