// Module order is start-up order: the theme store applies the stored theme first, then
// the query cache and the application store are created, then the start runs.
import "./index.css";
import "@/stores/theme";
import "@/api/queryClient";
import "@/stores/app";
import { bootstrap } from "./bootstrap";
import { warmEditorWhenIdle } from "./features/scripts/editor/warmupSchedule";

// The editor warms up after the first paint, so opening a script finds it ready.
void bootstrap(async () => (await import("./app/router")).router).then(warmEditorWhenIdle);
