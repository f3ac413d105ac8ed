#!/usr/bin/env python3
"""Writes the six built-in report templates into app/report/templates/.

Run by hand after changing a layout: python3 app/report/tools/make_templates.py
The brackets are computed here rather than written by hand: 64 slots, their seeds and the lines
joining games round by round would be tedious and error-prone to lay out one by one.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'templates')

SEED_ORDER = [1, 16, 8, 9, 5, 12, 4, 13, 6, 11, 3, 14, 7, 10, 2, 15]
LETTER_LONG, LETTER_SHORT = 279.4, 215.9


def f(v):
    s = ('%.2f' % v).rstrip('0').rstrip('.')
    return '0' if s in ('-0', '') else s


def field(name, ds='frReport1'):
    return '[%s."%s"]' % (ds, name)


class Writer:
    def __init__(self):
        self.lines = []

    def out(self, text=''):
        self.lines.append(text)

    def text(self, x, y, w, h, content, *opts):
        o = (' ' + ' '.join(opts)) if opts else ''
        self.out('text %s %s %s %s%s : %s' % (f(x), f(y), f(w), f(h), o, content))

    def line(self, x1, y1, x2, y2, *opts):
        o = (' ' + ' '.join(opts)) if opts else ''
        self.out('line %s %s %s %s%s' % (f(x1), f(y1), f(x2), f(y2), o))

    def rect(self, x, y, w, h, *opts):
        o = (' ' + ' '.join(opts)) if opts else ''
        self.out('rect %s %s %s %s%s' % (f(x), f(y), f(w), f(h), o))


def bracket(picks, narrow):
    """The bracket on one landscape page per row of frReport1.

    picks: the later rounds are filled from the row's picks (a player's bracket or the results);
    otherwise they are left as lines to fill in by hand.
    """
    side, top = (18, 14) if narrow else (8, 8)
    body_w = LETTER_LONG - 2 * side
    band_h = LETTER_SHORT - 2 * top
    scale = body_w / 263.4
    seed_w = 3.6 * scale
    widths = [27.5 * scale] + [21 * scale] * 4   # first round, then the winners of rounds 1-4
    xs = [0.0]
    for w in widths:
        xs.append(xs[-1] + w)
    name_size, seed_size = ('6.5', '5.5') if not narrow else ('6.2', '5.2')
    gap = 4.0
    head = 15.0
    foot = 5.0
    block_h = (band_h - head - foot - gap) / 2
    p = block_h / 16
    text_h = min(3.4, p - 0.6)
    block_top = {1: head, 2: head + block_h + gap, 3: head, 4: head + block_h + gap}

    w = Writer()
    title = ('Player Picks' if picks else 'Blank Bracket') + (' (narrow)' if narrow else '')
    w.out('# %s: the bracket on one landscape page per row of frReport1.' % title)
    w.out('# Written by app/report/tools/make_templates.py; a copy in the pool folder may be edited.')
    w.out('report "%s"' % title)
    w.out('page letter landscape margins %s %s %s %s' % (f(side), f(top), f(side), f(top)))
    w.out('font 6.5 "DejaVu Sans Condensed"')
    w.out('band masterdata frReport1 height %s newpage' % f(band_h))
    w.out()
    w.out('# Heading')
    w.text(40, 0, body_w - 80, 7, field('TourneyName'), 'size 14', 'bold', 'center')
    if picks:
        w.text(0, 8, 110, 5, 'Player: ' + field('PlayerName'), 'size 10', 'bold')
        w.text(body_w - 90, 8, 90, 5, 'Tie-break points: ' + field('TieBreakPoints'), 'size 10', 'bold', 'right')
    else:
        w.text(0, 8, 110, 5, 'Name: ______________________________', 'size 10')
        w.text(body_w - 110, 8, 110, 5, 'Tie-break (total points of the final): _______', 'size 10', 'right')

    def slot_y(region, column, index):
        # The line a slot's name stands on: column 0 has 16 slots per region, each column half.
        span = 2 ** column
        return block_top[region] + (index * span + span / 2.0) * p

    def column_x(region, column):
        # Left and right end of a column's slot line, mirrored for regions 3 and 4.
        a, b = xs[column], xs[column + 1]
        if region <= 2:
            return a, b
        return body_w - b, body_w - a

    for region in range(1, 5):
        right = region > 2
        align = 'right' if right else 'left'
        w.out()
        w.out('# Region %d' % region)
        rx0, rx1 = (xs[3], xs[5]) if not right else (body_w - xs[5], body_w - xs[3])
        w.text(rx0, block_top[region] + 0.2 * p, rx1 - rx0, 5,
               field('Region%dName' % region, 'frTeams'), 'size 10', 'bold', 'right' if right else 'left')
        for column in range(5):
            count = 16 >> column
            a, b = column_x(region, column)
            for i in range(count):
                y = slot_y(region, column, i)
                w.line(a, y, b, y, 'width 0.2')
                if column == 0:
                    team = 16 * (region - 1) + i + 1
                    seed = SEED_ORDER[i]
                    sx = a if not right else b - seed_w
                    nx0, nx1 = (a + seed_w, b) if not right else (a, b - seed_w)
                    if seed == 16:
                        label = 'TeamText%d' % team
                        w.text(sx, y - text_h, seed_w, text_h, '16', 'size ' + seed_size, 'center',
                               'visible not frReport1."PITGameName" = "%s"' % label)
                        w.text(sx, y - text_h, seed_w, text_h, 'PI', 'size ' + seed_size, 'bold', 'center',
                               'visible frReport1."PITGameName" = "%s"' % label)
                        content = field('PI%d' % region)
                    else:
                        w.text(sx, y - text_h, seed_w, text_h, str(seed), 'size ' + seed_size, 'center')
                        content = field('Team%dName' % team, 'frTeams')
                    w.text(nx0, y - text_h, nx1 - nx0, text_h, content, 'size ' + name_size, align)
                elif picks:
                    game = (count * (region - 1)) + i + 1
                    content = field('r%dg%d' % (column, game))
                    opts = ['size ' + name_size, align]
                    if column == 4:
                        opts.append('bold')
                    w.text(a, y - text_h, b - a, text_h, content, *opts)
                if i % 2 == 0 and column < 4:
                    # The connector from this pair of slots to the slot of its winner.
                    y2 = slot_y(region, column, i + 1)
                    cx = b if not right else a
                    w.line(cx, y, cx, y2, 'width 0.2')

    w.out()
    w.out('# Final Four, final and champion')
    x5 = xs[5]
    y1 = slot_y(1, 4, 0)
    y2 = slot_y(2, 4, 0)
    mid = (y1 + y2) / 2
    fin_w = (body_w - 2 * x5) / 2 - 1.2
    w.line(x5, y1, x5, y2, 'width 0.3')
    w.line(body_w - x5, y1, body_w - x5, y2, 'width 0.3')
    w.line(x5, mid, x5 + fin_w, mid, 'width 0.3')
    w.line(body_w - x5 - fin_w, mid, body_w - x5, mid, 'width 0.3')
    # Between the two long connectors of the Final Four, which must not cross it.
    champ_w = body_w - 2 * x5 - 4
    cx0 = body_w / 2 - champ_w / 2
    cb = mid - 12
    w.text(cx0, cb - 16, champ_w, 5, 'CHAMPION', 'size 10', 'bold', 'center')
    w.rect(cx0, cb - 11, champ_w, 11, 'width 0.5')
    w.line(x5 + fin_w, mid, x5 + fin_w, cb, 'width 0.3')
    w.line(body_w - x5 - fin_w, mid, body_w - x5 - fin_w, cb, 'width 0.3')
    w.text(x5, mid + 0.5, fin_w, 3, 'Final', 'size 5.5', 'left')
    w.text(body_w - x5 - fin_w, mid + 0.5, fin_w, 3, 'Final', 'size 5.5', 'right')
    if picks:
        w.text(x5, mid - text_h - 0.2, fin_w, text_h, field('r5g1'), 'size 7', 'bold', 'left')
        w.text(body_w - x5 - fin_w, mid - text_h - 0.2, fin_w, text_h, field('r5g2'), 'size 7', 'bold', 'right')
        w.text(cx0, cb - 10.5, champ_w, 10, field('r6g1'), 'size 12', 'bold', 'center')

    w.out()
    w.out('# The play-in game, shown when the tournament has it (PITGameName names its slot)')
    py = block_top[2] + 12.6 * p
    pw = body_w - 2 * xs[3] - 6
    px = body_w / 2 - pw / 2
    for region, slot in ((1, 2), (2, 18), (3, 34), (4, 50)):
        visible = 'visible frReport1."PITGameName" = "TeamText%d"' % slot
        w.text(px, py, pw, 4.5, 'Play-In Game: %s vs. %s' % (field('Team65Name', 'frTeams'), field('Team66Name', 'frTeams')),
               'size 8', 'bold', 'center', visible)
        w.text(px, py + 4.5, pw, 4, 'The winner (PI) is the 16 seed in the %s region' % field('Region%dName' % region, 'frTeams'),
               'size 7', 'center', visible)
    if picks:
        w.text(px, py + 8.5, pw, 4, 'Play-in pick: ' + field('r0g1'), 'size 7', 'bold', 'center',
               'visible frReport1."PlayInActive"')
    else:
        w.text(px, py + 8.5, pw, 4, 'Play-in winner: ____________________', 'size 7', 'center',
               'visible frReport1."PlayInActive"')

    w.out()
    w.out('# Footer')
    w.text(0, band_h - 4, 80, 4, 'Printed [date]', 'size 6.5')
    w.text(body_w - 60, band_h - 4, 60, 4, 'Page [page] of [pages]', 'size 6.5', 'right')
    return '\n'.join(w.lines) + '\n'


def standings(play_in):
    margin = 12
    body_w = LETTER_SHORT - 2 * margin
    w = Writer()
    title = 'Current Standings' + (' (with the play-in game)' if play_in else '')
    w.out('# %s: one line per pool player, in the order of memStandings.' % title)
    w.out('# Written by app/report/tools/make_templates.py; a copy in the pool folder may be edited.')
    w.out('report "%s"' % title)
    w.out('page letter portrait margins %s %s %s %s' % (margin, margin, margin, margin))
    w.out('font 9')
    columns = [('Player Name', 'PlayerName')]
    if play_in:
        columns.append(('Play-In', 'Points0'))
    columns += [('Round 1', 'Points1'), ('Round 2', 'Points2'), ('Round 3', 'Points3'), ('Round 4', 'Points4'),
                ('SemiFinals', 'Points5'), ('Final', 'Points6'), ('TOTAL', 'PointsTot'), ('POSSIBLE', 'Potential')]
    name_w = 44
    num_w = (body_w - name_w) / (len(columns) - 1)
    xs = [0, name_w] + [name_w + num_w * (k + 1) for k in range(len(columns) - 1)]

    w.out()
    w.out('band title height 16')
    w.text(0, 0, body_w, 8, 'Current Standings', 'size 16', 'bold', 'center')
    w.text(0, 8, body_w, 5, '[date]', 'size 9', 'center')
    w.out()
    w.out('band columnheader height 8')
    w.rect(0, 0.5, body_w, 7, 'width 0.3')
    for k, (caption, _) in enumerate(columns):
        bold = caption in ('TOTAL', 'POSSIBLE') or k == 0
        opts = ['size 7.5'] + (['bold'] if bold else [])
        opts.append('left' if k == 0 else 'right')
        w.text(xs[k] + (1 if k == 0 else 0), 0.5, xs[k + 1] - xs[k] - (1 if k == 0 else 2.5), 7, caption, *opts)
    w.out()
    w.out('band masterdata frdStandings height 6')
    for k, (_, name) in enumerate(columns):
        bold = name in ('PointsTot', 'Potential')
        opts = ['size 9'] + (['bold'] if bold else [])
        opts.append('left' if k == 0 else 'right')
        w.text(xs[k] + (1 if k == 0 else 0), 0, xs[k + 1] - xs[k] - (1 if k == 0 else 2.5), 5.6, field(name, 'frdStandings'), *opts)
    w.line(0, 6, body_w, 6, 'width 0.1')
    w.out()
    w.out('band pagefooter height 8')
    w.line(0, 2, body_w, 2, 'width 0.2')
    w.text(0, 3, 100, 4.5, 'Printed [date]', 'size 7')
    w.text(body_w - 60, 3, 60, 4.5, 'Page [page] of [pages]', 'size 7', 'right')
    return '\n'.join(w.lines) + '\n'


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {
        'KVBracket.frf': bracket(False, False),
        'KVBracketN.frf': bracket(False, True),
        'KVPicks.frf': bracket(True, False),
        'KVPicksN.frf': bracket(True, True),
        'KVStandings.frf': standings(False),
        'KVStandings2.frf': standings(True),
    }
    for name, text in files.items():
        with open(os.path.join(OUT, name), 'w', newline='\n') as out:
            out.write(text)


if __name__ == '__main__':
    main()
