// Imported first by the entry, so this runs before any other module of the
// page: the benchmark's mark for the main script's first line.
import { startupMark } from "./startupTimeline";

startupMark("script-start");
