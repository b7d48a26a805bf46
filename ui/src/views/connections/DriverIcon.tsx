// The symbols of the connection kinds, from the driver registry.
import type { LucideProps } from "lucide-react";
import { driverInfo } from "../../lib/drivers";
import type { DriverType } from "../../lib/bridge/types";

// The symbol of a connection kind in the connection list.
export function DriverIcon({ driver, ...props }: { driver: DriverType } & LucideProps) {
  const Icon = driverInfo(driver).listIcon;
  return <Icon {...props} />;
}

// The symbol of a connection kind on the form's driver buttons.
export function DriverChoiceIcon({ driver, ...props }: { driver: DriverType } & LucideProps) {
  const Icon = driverInfo(driver).icon;
  return <Icon {...props} />;
}
