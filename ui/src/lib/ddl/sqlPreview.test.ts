// The SQL preview's line tones and highlighted segments.
import { describe, expect, it } from "vitest";
import { lineTone, previewSegments, type LineTone } from "./sqlPreview";

describe("lineTone", () => {
  it.each<[string, LineTone]>([
    ["  -- DROP COLUMN x", "comment"],
    ['ALTER TABLE "t" DROP COLUMN "modify";', "drop"],
    ['ALTER TABLE "t" add column "a" INT;', "add"],
    ["ALTER TABLE [d].[dbo].[t] ADD [a] INT NULL;", "neutral"],
    ['ALTER TABLE "T" ADD ("A" DATE);', "neutral"],
    ["EXEC sp_rename N'[d].[dbo].[t].[a]', N'b', N'COLUMN';", "change"],
    ["  CHANGE COLUMN `a` `b` INT NULL;", "change"],
    ['ALTER TABLE "t" ALTER COLUMN "a" SET NOT NULL;', "change"],
    ["ALTER TABLE `db`.`t`", "neutral"],
  ])("%j", (line, tone) => expect(lineTone(line)).toBe(tone));
});

describe("previewSegments", () => {
  const emphasised = (line: string) => previewSegments(line).filter((s) => s.keyword).map((s) => s.text);

  it.each<[string, string[]]>([
    ['ALTER TABLE "t" ALTER COLUMN "a" SET NOT NULL;', ["ALTER TABLE", "ALTER COLUMN", "SET NOT NULL"]],
    ['alter table "t" rename column "a" to "to";', ["alter table", "rename column", "to", "to"]],
    ["  ADD COLUMN `c` INT NULL DEFAULT 0,", ["ADD COLUMN", "NULL", "DEFAULT"]],
    ["  ADD COLUMN `types` NOTNULL_X TYPED", ["ADD COLUMN"]],
    ["EXEC sp_rename N'x'", ["EXEC", "sp_rename"]],
  ])("%j", (line, words) => expect(emphasised(line)).toEqual(words));

  it("keeps every character of the line", () => {
    const line = 'ALTER TABLE "t" ALTER COLUMN "a" TYPE BIGINT;';
    expect(previewSegments(line).map((s) => s.text).join("")).toBe(line);
  });
});
