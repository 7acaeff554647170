#!/usr/bin/env python3
"""The program on the kernel's own serial driver.

A virtual machine (qemu, a kernel of Debian's, busybox) has a serial line:
a 16550A UART as its ttyS1, a 16550 on a PCI card (also ttyS1) or an FTDI
USB adapter (ttyUSB0); its far side is a pseudo-terminal on the host, held
by collector-sim (or, in "port", by this script). qemu hands the rate the
guest sets to that terminal, so the simulated dock and collector work as on
any pseudo-terminal. Or ("acm", "acm-unplug") the guest is its own USB host
and device: the serial gadget on the dummy controller, ttyACM0 on cdc-acm,
and collector-sim (a static build) inside the guest on the gadget's ttyGS0.
The guest runs one scenario, prints its results on the console in "@vm"
lines and powers off; the host checks them and what the collector saw.

  vm_scenarios.py prepare --dir DIR --vendrix BIN --guest-tests BIN
                         --guest-collector-sim BIN --init SCRIPT
      fetches the kernel into DIR once (apt-get download, not installed) and
      packs the initramfs: busybox, the programs, the guest's init
  vm_scenarios.py run SCENARIO --dir DIR --collector-sim BIN [--keep]
      boots once and runs SCENARIO (see SCENARIOS)

Exit 0 when every check holds, 1 otherwise, 77 when qemu, busybox or cpio
is not installed (scripts/setup.sh installs them) -- 1 then too where the
scenarios must run: in CI (CI=true) or with VENDRIX_VM_REQUIRED set.
"""

import argparse
import os
import shutil
import sys
import tempfile

from vm_prepare import tools_missing, prepare
from vm_boot import readable
from vm_checks import Checks, check_boot
from vm_serial import (scenario_receive_dock, scenario_send_no_dock, scenario_hangup,
                       scenario_held_port, scenario_late, scenario_port, scenario_pci)
from vm_usb import scenario_usb, scenario_usb_unplug, scenario_acm, scenario_acm_unplug


SCENARIOS = {
    "receive-dock": scenario_receive_dock,
    "send-no-dock": scenario_send_no_dock,
    "hangup": scenario_hangup,
    "held-port": scenario_held_port,
    "late": scenario_late,
    "port": scenario_port,
    "usb": scenario_usb,
    "usb-unplug": scenario_usb_unplug,
    "pci": scenario_pci,
    "acm": scenario_acm,
    "acm-unplug": scenario_acm_unplug,
}


class Context:
    def __init__(self, args, work):
        self.dir = args.dir
        self.collector_sim = args.collector_sim
        self.work = work
        self.processes = []  # stopped by their pid should a scenario fail half-way
        self.traces = []


def run(args):
    for part in ("vmlinux", "base.cpio.gz"):
        if not os.path.exists(os.path.join(args.dir, part)):
            print(f"vm: no {part} in {args.dir}: run the vm_prepare test first", file=sys.stderr)
            return 1
    work = tempfile.mkdtemp(prefix=f"vendrix-vm-{args.scenario}.")
    checks = Checks()
    ctx = Context(args, work)
    try:
        result = SCENARIOS[args.scenario](ctx, checks)
        check_boot(checks, result, args.scenario)
        print("--- guest console ---")
        print("\n".join(readable(line) for line in result.lines))
        if checks.failures:
            for trace in ctx.traces:
                if os.path.exists(trace):
                    print("--- collector's trace ---")
                    with open(trace, errors="replace") as f:
                        print(f.read().rstrip("\n"))
            print("--- failures ---")
            print("\n".join(checks.failures))
            return 1
    finally:
        for proc in ctx.processes:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if args.keep:
            print("vm: the scenario's files are in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"vm: {args.scenario}: every check holds")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("--dir", required=True)
    p.add_argument("--vendrix", required=True)
    p.add_argument("--guest-tests", required=True)
    p.add_argument("--guest-collector-sim", required=True)
    p.add_argument("--init", required=True)
    r = sub.add_parser("run")
    r.add_argument("scenario", choices=sorted(SCENARIOS))
    r.add_argument("--dir", required=True)
    r.add_argument("--collector-sim", required=True)
    r.add_argument("--keep", action="store_true", help="keep the scenario's files")
    args = parser.parse_args()
    missing = tools_missing()
    if missing:
        print("vm: not installed: " + ", ".join(missing) + " (scripts/setup.sh installs them)")
        # Where every scenario must run, one that cannot is a failure.
        return 1 if os.environ.get("CI") == "true" or os.environ.get("VENDRIX_VM_REQUIRED") else 77
    return prepare(args) if args.command == "prepare" else run(args)


if __name__ == "__main__":
    sys.exit(main())
