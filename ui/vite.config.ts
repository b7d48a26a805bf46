import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The output is compiled into the program, which serves it from its own URL
// scheme; the development server stays on loopback.
export default defineConfig({
  plugins: [react()],
  clearScreen: false,
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
  },
});
