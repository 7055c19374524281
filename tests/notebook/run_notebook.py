"""Runs a notebook top to bottom in a fresh kernel (nbclient), in its own
folder; any error in a cell fails it (exit status 1). With --output FILE,
the executed notebook is written there."""
import argparse
import pathlib
import sys
import os
import time

import nbclient
import nbformat


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("notebook", type=pathlib.Path)
    parser.add_argument("--output", type=pathlib.Path)
    parser.add_argument("--timeout", type=int, default=300, help="seconds a cell may take")
    args = parser.parse_args()
    os.environ.setdefault("PYDEVD_DISABLE_FILE_VALIDATION", "1")  # the kernel's debugger notes
    notebook = nbformat.read(args.notebook, as_version=4)
    client = nbclient.NotebookClient(notebook, timeout=args.timeout, kernel_name="python3",
                                     resources={"metadata": {"path": str(args.notebook.resolve().parent)}})
    start = time.monotonic()
    try:
        client.execute()
    except nbclient.exceptions.CellExecutionError as e:
        print(e, file=sys.stderr)
        return 1
    finally:
        if args.output:
            nbformat.write(notebook, args.output)
    print(f"{args.notebook.name}: {len(notebook.cells)} cells run in {time.monotonic() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
