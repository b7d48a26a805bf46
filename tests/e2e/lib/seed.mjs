// Tables and rows for a test, made through the headless harness before the
// window starts: [connection config, statements] pairs, run in order.
import { Harness } from './harness.mjs';

export async function seed(statementsByConfig) {
  const harness = new Harness();
  try {
    for (const [config, statements] of statementsByConfig) {
      const connectionId = await harness.call('connect', { config: { id: `seed-${config.driver}`, name: 'seed', ...config } });
      for (const query of statements) await harness.call('execute_query', { connectionId, query });
      await harness.call('disconnect', { connectionId });
    }
  } finally {
    await harness.close();
  }
}

// Drops what a test made under `name`: a PostgreSQL schema and a MariaDB
// database. A failed cleanup is told, not thrown, so it hides no result.
export const dropSeeded = (pgConfig, mariadbConfig, name) =>
  seed([
    [pgConfig, [`DROP SCHEMA IF EXISTS ${name} CASCADE`]],
    [mariadbConfig, [`DROP DATABASE IF EXISTS ${name}`]],
  ]).catch((error) => console.error('cleanup:', error));
