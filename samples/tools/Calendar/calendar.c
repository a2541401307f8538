/* Calendar: prints this month, or a month given as YEAR MONTH, with weeks starting on Monday.
 *
 *   calendar [YEAR MONTH]
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#ifndef TOOL_VERSION
#define TOOL_VERSION "dev"
#endif

static const char* const MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

/* A century year is a leap year when 400 divides it: 2000 is one, 1900 is not. */
static int is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

/* The month must be 1 to 12, since it indexes the table unchecked; main rejects others. */
static int days_in(int year, int month) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

/* 0 for Monday to 6 for Sunday (Sakamoto's method, shifted). */
static int weekday(int year, int month, int day) {
  static const int T[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  /* January and February count with the year before, so a leap day shifts just the dates after it. */
  if (month < 3) {
    year -= 1;
  }
  /* For 1 March 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, Friday
     counted from Sunday. The shift below makes it 4, Friday counted from Monday. */
  int sunday_based = (year + year / 4 - year / 100 + year / 400 + T[month - 1] + day) % 7;
  return (sunday_based + 6) % 7;
}

int main(int argc, char** argv) {
  time_t now = time(NULL);
  struct tm* today = localtime(&now);
  int year = today->tm_year + 1900;
  int month = today->tm_mon + 1;
  int mark = today->tm_mday;
  if (argc == 3) {
    year = atoi(argv[1]);
    month = atoi(argv[2]);
    /* No day is numbered 0, so a month given by the user has no day in brackets, even if it is the
       current one. */
    mark = 0;
    if (year < 1 || year > 9999 || month < 1 || month > 12) {
      fprintf(stderr, "calendar: give a year from 1 to 9999 and a month from 1 to 12\n");
      return 2;
    }
  }
  printf("Calendar %s: %s %d\n", TOOL_VERSION, MONTHS[month - 1], year);
  printf(" Mo  Tu  We  Th  Fr  Sa  Su\n");
  int column = weekday(year, month, 1);
  for (int i = 0; i < column; ++i) {
    printf("    ");
  }
  for (int day = 1; day <= days_in(year, month); ++day) {
    printf(day == mark ? "[%2d]" : " %2d ", day);
    if (++column == 7) {
      column = 0;
      printf("\n");
    }
  }
  /* A month that ends on a Sunday has already had its line break. */
  if (column != 0) {
    printf("\n");
  }
  return 0;
}
