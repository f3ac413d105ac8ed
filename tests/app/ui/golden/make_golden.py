#!/usr/bin/env python3
"""Writes the organiser flow's golden text files from the example team file and the picks the flow
clicks in, by the text files' published layout, independently of the program's own code.
Usage: make_golden.py <folder to write into> (default: this file's folder)."""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.normpath(os.path.join(here, "..", "..", "..", ".."))
out_dir = sys.argv[1] if len(sys.argv) > 1 else here

xml = open(os.path.join(source, "docs", "examples", "KVTEAMS2026.XML"), encoding="utf-8").read()
team = {int(n): name.replace("&amp;", "&") for n, name in re.findall(r"<Team(\d+)Name>([^<]*)</Team\1Name>", xml)}
play_in_slot = 18  # the file's play-in game is in region 2: its winner is region 2's 16 seed


def bracket(first_game_to_lower, play_in_winner, play_in, game2_to_lower=False):
    """Picks by game 0..63: the upper team of each first-round game (with the exceptions), then
    the winner of every odd game moves on (the flow's clicks)."""
    g = [0] * 64
    g[0] = play_in_winner if play_in else -1
    for game in range(1, 33):
        g[game] = 2 * game - 1
    if first_game_to_lower:
        g[1] = 2
    if game2_to_lower:
        g[2] = 4
    nxt = 33
    for game in range(1, 63, 2):
        g[nxt] = g[game]
        nxt += 1
    return g


def name(t, g0, play_in):
    if play_in and t == play_in_slot:
        return team[g0]
    return team[t]


def cols(*values):
    return "  ".join(v.ljust(20) for v in values)


def picks_file(players, play_in):
    blank = " " * 60
    lines = [blank, blank, "Tournament Name: Office Pool 2026", blank]
    for player, g in players:
        lines += ["=" * 60, "   ", "Player: " + player, "   "]
        if play_in:
            lines += ["Play-In Winner: " + team[g[0]], "       "]
        lines += ["Round 1               Round 2               Round 3", "-" * 64]
        n = lambda game: name(g[game], g[0], play_in)
        for i in range(1, 33):
            row = [n(i)]
            if i % 2 == 1:
                row.append(n(32 + (i + 1) // 2))
            if i % 4 == 1:
                row.append(n(48 + (i + 3) // 4))
            lines.append(cols(*row))
        lines += ["   ", "Final Four            Finals                Champion", "-" * 64]
        for i in range(1, 5):
            row = [n(56 + i)]
            if i % 2 == 1:
                row.append(n(60 + (i + 1) // 2))
            if i == 1:
                row.append(n(63))
            lines.append(cols(*row))
        lines += ["   ", "   "]
    return "".join(line + "\r\n" for line in lines)


def ranking_file(rows, play_in):
    head = "Player".ljust(31) + ("PI    " if play_in else "") + "R1    R2    R3    R4    SF    F    TOTAL"
    lines = ["", head, "-" * len(head)]
    for player, pi, r1, r2, total in rows:
        cells = ([str(pi).ljust(6)] if play_in else []) + [str(r1).ljust(6), str(r2).ljust(6)]
        cells += ["0".ljust(6)] * 3 + ["0".ljust(5), str(total).rjust(5)]
        lines.append(player.ljust(31) + "".join(cells))
    return "".join(line + "\r\n" for line in lines)


for play_in in (False, True):
    suffix = "-playin" if play_in else ""
    ann = bracket(True, 65, play_in)
    cid = bracket(False, 66, play_in)
    bob = bracket(True, 65, play_in, game2_to_lower=True)
    # Brackets in the order their rows were made: Ann, Cid, then Bob by his import.
    with open(os.path.join(out_dir, "Picks" + suffix + ".TXT"), "w", newline="") as f:
        f.write(picks_file([("Ann", ann), ("Cid", cid), ("Bob", bob)], play_in))
    # The standings worked out by hand in the flow test: by points.
    extra = 1 if play_in else 0
    rows = [("Bob", extra, 35, 93, 128 + extra), ("Cid", 0, 31, 96, 127), ("Ann", extra, 30, 93, 123 + extra)]
    with open(os.path.join(out_dir, "Ranking" + suffix + ".TXT"), "w", newline="") as f:
        f.write(ranking_file(rows, play_in))
