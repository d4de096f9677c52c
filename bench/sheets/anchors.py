#!/usr/bin/python3
"""Anchors of bench_sheets, run with the Debian python3 and its packages.

  anchors.py openpyxl FILE   read every value of the active sheet (openpyxl, read-only mode)
  anchors.py xlrd FILE       read every value of the first sheet (xlrd)
  anchors.py xlwt FILE ROWS  write the .xls the benchmark reads (python3-xlwt)

The readers print the CPU seconds spent opening and reading (imports left out) and
the number of non-empty values, tab-separated.
"""
import datetime
import sys
import time


def read_openpyxl(path):
    import openpyxl
    start = time.process_time()
    book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    sheet = book.active
    count = 0
    for row in sheet.iter_rows(values_only=True):
        for value in row:
            if value is not None:
                str(value)
                count += 1
    book.close()
    return time.process_time() - start, count


def read_xlrd(path):
    import xlrd
    start = time.process_time()
    book = xlrd.open_workbook(path)
    sheet = book.sheet_by_index(0)
    count = 0
    for r in range(sheet.nrows):
        for value in sheet.row_values(r):
            if value != "":
                str(value)
                count += 1
    return time.process_time() - start, count


def write_xlwt(path, rows):
    import xlwt
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("数据")
    day = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    percent = xlwt.easyxf(num_format_str="0.00%")
    money = xlwt.easyxf(num_format_str="#,##0.00")
    titles = ["姓名", "部门", "工号", "基本工资", "奖金", "扣款", "实发", "比例", "入职日期", "备注"]
    for c, t in enumerate(titles):
        sheet.write(0, c, t)
    base = datetime.date(2000, 1, 1)
    for r in range(1, rows + 1):
        sheet.write(r, 0, "员工%06d" % r)
        sheet.write(r, 1, "部门%02d" % (r % 20))
        sheet.write(r, 2, r)
        sheet.write(r, 3, 5000 + r % 1000 + 0.5, money)
        sheet.write(r, 4, (r * 37) % 2000)
        sheet.write(r, 5, -((r * 13) % 300) / 4)
        sheet.write(r, 6, 6000.25 + r % 777, money)
        sheet.write(r, 7, (r % 100) / 100.0, percent)
        sheet.write(r, 8, base + datetime.timedelta(days=r % 9000), day)
        sheet.write(r, 9, "备注%d" % (r % 50))
    book.save(path)


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "xlwt":
        write_xlwt(sys.argv[2], int(sys.argv[3]))
    else:
        seconds, count = (read_openpyxl if kind == "openpyxl" else read_xlrd)(sys.argv[2])
        print("%.6f\t%d" % (seconds, count))
