// The statements a driver's modify_column runs for a column change, written
// out here only to be shown before a change that narrows a column: the
// command itself builds and runs them.
import type { DriverType } from "../bridge/types";
import { modifiedMysqlDefinition } from "./columnDefinitions";
import { isMysqlFamily, isPostgresFamily, qualifiedTableName, quoteSqlIdentifier, unicodeLiteral } from "./quote";

export interface ColumnRetype {
  dataType: string;
  nullable: boolean;
  // Empty for none.
  defaultValue: string;
}

const MYSQL_ESCAPES: Record<string, string> = { "\0": "\\0", "\n": "\\n", "\r": "\\r", "\\": "\\\\", "'": "\\'", '"': '\\"', "\x1a": "\\Z" };

// As the client library escapes a literal for a session in the default SQL mode.
const mysqlLiteral = (text: string) => "'" + text.replace(/[\0\n\r\\'"\x1a]/g, (char) => MYSQL_ESCAPES[char]) + "'";

// As the client library escapes a literal: with backslashes, an escape string.
function postgresLiteral(text: string): string {
  const quoted = "'" + text.replaceAll("'", "''").replaceAll("\\", "\\\\") + "'";
  return text.includes("\\") ? " E" + quoted : quoted;
}

// Null for a driver that runs no statement of its own for it.
export function modifyColumnStatements(
  driver: DriverType,
  database: string,
  table: string,
  column: string,
  change: ColumnRetype,
  storedDefinition: string | undefined,
): string[] | null {
  const target = qualifiedTableName(driver, database, table);
  const name = quoteSqlIdentifier(driver, column);
  const typedDefault = change.defaultValue === "" ? null : change.defaultValue;
  if (isMysqlFamily(driver)) {
    const literal = typedDefault === null ? null : mysqlLiteral(typedDefault);
    const head = `ALTER TABLE ${target} MODIFY COLUMN ${name} `;
    if (storedDefinition !== undefined) return [head + modifiedMysqlDefinition(storedDefinition, change.dataType, change.nullable, literal)];
    return [head + change.dataType + (change.nullable ? " NULL" : " NOT NULL") + (literal === null ? "" : " DEFAULT " + literal)];
  }
  if (isPostgresFamily(driver)) {
    const alter = `ALTER TABLE ${target} ALTER COLUMN ${name}`;
    const statements = [`${alter} TYPE ${change.dataType}`, alter + (change.nullable ? " DROP NOT NULL" : " SET NOT NULL")];
    if (typedDefault !== null) statements.push(`${alter} SET DEFAULT ${postgresLiteral(typedDefault)}`);
    return statements;
  }
  if (driver === "sqlserver") {
    const alter = `ALTER TABLE ${target} ALTER COLUMN ${name} ${change.dataType} ${change.nullable ? "NULL" : "NOT NULL"}`;
    if (typedDefault === null) return [alter];
    return [`SET XACT_ABORT ON; BEGIN TRANSACTION; ${alter}; ALTER TABLE ${target} ADD DEFAULT ${unicodeLiteral(typedDefault)} FOR ${name}; COMMIT TRANSACTION;`];
  }
  return null;
}
