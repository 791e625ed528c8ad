#!/usr/bin/env python3
"""Reads a workbook exported from the office and checks, independently of it, the
data cells and the XY chart: check_xlsx_chart.py FILE DATA_SHEET CHART_SHEET ROWS
X_TITLE Y_TITLE. Exits 0 when everything matches, prints what does not otherwise."""
import sys

import openpyxl


def title_text(title):
    if title is None or title.tx is None or title.tx.rich is None:
        return ""
    return "".join(r.t for p in title.tx.rich.p for r in (p.r or []))


def main():
    path, data_sheet, chart_sheet, rows, x_title, y_title = sys.argv[1:7]
    rows = int(rows)
    wb = openpyxl.load_workbook(path)
    problems = []
    ws = wb[data_sheet]
    for r in range(1, rows + 1):
        for c in ("A", "B"):
            if not isinstance(ws[f"{c}{r}"].value, (int, float)) and ws[f"{c}{r}"].value is None:
                problems.append(f"{c}{r} is empty")
    charts = wb[chart_sheet]._charts
    if len(charts) != 1:
        problems.append(f"{len(charts)} charts on {chart_sheet}")
    else:
        chart = charts[0]
        if chart.tagname != "scatterChart":
            problems.append(f"chart is a {chart.tagname}")
        if title_text(chart.title) != data_sheet:
            problems.append(f"title {title_text(chart.title)!r}")
        if title_text(chart.x_axis.title) != x_title:
            problems.append(f"x axis title {title_text(chart.x_axis.title)!r}")
        if title_text(chart.y_axis.title) != y_title:
            problems.append(f"y axis title {title_text(chart.y_axis.title)!r}")
        if not chart.series:
            problems.append("no series")
        else:
            s = chart.series[0]
            x = s.xVal.numRef.f if s.xVal is not None and s.xVal.numRef is not None else ""
            y = s.yVal.numRef.f if s.yVal is not None and s.yVal.numRef is not None else ""
            if not x.endswith(f"$A$1:$A${rows}"):
                problems.append(f"x values {x!r}")
            if not y.endswith(f"$B$1:$B${rows}"):
                problems.append(f"y values {y!r}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
