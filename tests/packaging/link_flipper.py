#!/usr/bin/env python3
"""Another local account against a root script, as fast as it can: run as
that account, it flips each name given between a link to a target, a folder
of its own (holding a link to the target) and nothing, and keeps writing
files into a folder of its own that it holds open, until the stop file
appears or the rounds run out.

usage: link_flipper.py STOP_FILE ROUNDS NAME=TARGET...
"""
import os
import sys


def flip(name, target, step):
    """One change at name; every refusal (the folder was shut) is shrugged off."""
    try:
        kind = step % 3
        if kind == 0:
            tmp = name + ".flip"
            try:
                os.unlink(tmp)
            except OSError:
                pass
            os.symlink(target, tmp)
            os.rename(tmp, name)  # over a link or a file of its own, in one step
        elif kind == 1:
            try:
                os.unlink(name)
            except IsADirectoryError:
                pass
            os.mkdir(name)
            os.symlink(target, os.path.join(name, "app_configs.json"))
        else:
            for inner in os.listdir(name) if os.path.isdir(name) and not os.path.islink(name) else []:
                os.unlink(os.path.join(name, inner))
            if os.path.islink(name) or not os.path.isdir(name):
                os.unlink(name)
            else:
                os.rmdir(name)
    except OSError:
        pass


def main():
    stop, rounds = sys.argv[1], int(sys.argv[2])
    pairs = [arg.split("=", 1) for arg in sys.argv[3:]]
    # A folder of its own inside the first name's folder, held open: files
    # keep coming through the descriptor for as long as the folder lets them.
    held = None
    for name, _ in pairs:
        parent = os.path.dirname(name)
        try:
            os.mkdir(os.path.join(parent, "held"))
            held = os.open(os.path.join(parent, "held"), os.O_RDONLY | os.O_DIRECTORY)
            break
        except OSError:
            continue
    for step in range(rounds):
        if step % 64 == 0 and os.path.exists(stop):
            break
        for name, target in pairs:
            flip(name, target, step)
        if held is not None:
            try:
                fd = os.open("f%d" % (step % 50), os.O_WRONLY | os.O_CREAT, 0o666, dir_fd=held)
                os.close(fd)
                os.symlink(pairs[0][1], "l%d" % (step % 50), dir_fd=held)
            except OSError:
                pass


if __name__ == "__main__":
    main()
