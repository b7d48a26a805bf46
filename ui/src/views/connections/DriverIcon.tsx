import { Cylinder, Database, Leaf, Server, Zap, type LucideProps } from "lucide-react";
import type { DriverType } from "../../lib/types";

// The symbol of a connection kind in the connection list.
export function DriverIcon({ driver, ...props }: { driver: DriverType } & LucideProps) {
  if (driver === "mongodb") return <Leaf {...props} />;
  if (driver === "postgres") return <Cylinder {...props} />;
  if (driver === "sqlserver") return <Server {...props} />;
  return <Database {...props} />;
}

// The symbol of a connection kind on the form's driver buttons.
export function DriverChoiceIcon({ driver, ...props }: { driver: DriverType } & LucideProps) {
  switch (driver) {
    case "mongodb":
      return <Leaf {...props} />;
    case "postgres":
    case "cockroachdb":
      return <Cylinder {...props} />;
    case "redis":
      return <Zap {...props} />;
    case "dynamodb":
    case "sqlserver":
      return <Server {...props} />;
    default:
      return <Database {...props} />;
  }
}
