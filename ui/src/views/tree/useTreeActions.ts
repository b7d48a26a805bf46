// What the rows and menus of one connection's tree do.
import { useMemo } from "react";
import { getTableDdl } from "../../lib/bridge/commands";
import { isDocumentStore } from "../../lib/drivers";
import type { DriverType } from "../../lib/bridge/types";
import { useSchemaStore, type SchemaNode } from "../../stores/schemaStore";
import { useTabStore } from "../../stores/tabStore";
import type { ContextMenuItem } from "../common/ContextMenu";
import { copyText } from "../common/clipboard";
import { tableQueryText } from "./queryText";
import { databaseMenu, tableMenu } from "./treeMenus";
import type { TreeOverlay } from "./TreeOverlays";

export interface TreeActions {
  clickDatabase: (node: SchemaNode) => void;
  clickTableExpander: (database: string, node: SchemaNode) => void;
  openTable: (database: string, table: string) => void;
  expandAll: (database: string) => void;
  collapseAll: (database: string) => void;
  databaseMenu: (database: string) => ContextMenuItem[];
  tableMenu: (database: string, table: string) => ContextMenuItem[];
}

// A new query tab holding `text`: addTab makes the tab active before it
// returns, so the text goes to the active tab.
function openQueryWithText(connectionId: string, title: string, database: string, text: string) {
  const tabs = useTabStore.getState();
  tabs.addTab(connectionId, title, database);
  const activeTabId = useTabStore.getState().activeTabId;
  if (activeTabId) tabs.updateQuery(activeTabId, text);
}

export function useTreeActions(
  connectionId: string,
  driver: DriverType,
  openOverlay: (overlay: TreeOverlay) => void,
  showNotice: (text: string) => void,
): TreeActions {
  return useMemo(() => {
    const schema = () => useSchemaStore.getState();
    const holdsDocuments = isDocumentStore(driver);
    const openTable = (database: string, table: string) =>
      void useTabStore.getState().openTableTab(connectionId, database, table);

    const createScript = async (database: string, table: string) => {
      let ddl: string;
      try {
        ddl = await getTableDdl(connectionId, database, table);
      } catch (error) {
        console.warn(`get_table_ddl failed for ${database}.${table}:`, error);
        showNotice(String(error));
        return;
      }
      openQueryWithText(connectionId, `CREATE ${table}`, database, ddl);
    };

    return {
      clickDatabase: (node) => {
        if (!node.isExpanded && node.children === undefined) void schema().loadTables(connectionId, node.name);
        else schema().toggleNode(connectionId, [node.name]);
      },
      clickTableExpander: (database, node) => {
        if (!node.isExpanded && node.children === undefined) {
          void schema().loadColumns(connectionId, database, node.name, { expand: true });
        } else {
          schema().toggleNode(connectionId, [database, node.name]);
        }
      },
      openTable,
      expandAll: (database) => schema().expandAllTables(connectionId, database),
      collapseAll: (database) => schema().collapseAllTables(connectionId, database),
      databaseMenu: (database) =>
        databaseMenu(holdsDocuments, {
          copyName: () => copyText(database),
          newQuery: () => useTabStore.getState().addTab(connectionId, "Query", database),
          erDiagram: () => openOverlay({ kind: "erDiagram", database }),
          createTable: () => openOverlay({ kind: "create", database }),
          refresh: () => void schema().loadTables(connectionId, database),
        }),
      tableMenu: (database, table) =>
        tableMenu(holdsDocuments, {
          openTable: () => openTable(database, table),
          newQuery: () => openQueryWithText(connectionId, table, database, tableQueryText(driver, database, table)),
          editStructure: () => openOverlay({ kind: "edit", database, table }),
          copyName: () => copyText(table),
          copyQuery: () => copyText(tableQueryText(driver, database, table)),
          createScript: () => void createScript(database, table),
          rename: () => openOverlay({ kind: "rename", database, table }),
          truncate: () => openOverlay({ kind: "truncate", database, table }),
          drop: () => openOverlay({ kind: "drop", database, table }),
          refresh: () => void schema().loadColumns(connectionId, database, table),
        }),
    };
  }, [connectionId, driver, openOverlay, showNotice]);
}
