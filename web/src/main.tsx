// Module order is start-up order: the theme store applies the stored theme first, then
// the query cache and the application store are created, then the start runs.
import "./index.css";
import "@/stores/theme";
import "@/api/queryClient";
import "@/stores/app";
import { router } from "./app/router";
import { bootstrap } from "./bootstrap";

void bootstrap(router);
