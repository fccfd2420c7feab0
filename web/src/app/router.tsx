import { createHashRouter } from "react-router";
import { routes } from "./routes";

/** The one router; other modules may call `router.navigate` to change the page. */
export const router = createHashRouter(routes);
