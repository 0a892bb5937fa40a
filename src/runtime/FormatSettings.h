// Format settings: the separators, patterns and names used when numbers and dates
// become text and back.
#pragma once

#include "runtime/System.h"

namespace qn {

// TFormatSettings: one record per use; the process default is the fixed invariant
// record below and never the host locale, so setlocale cannot change any result.
struct TFormatSettings {
  WideChar DecimalSeparator = u'.';
  WideChar ThousandSeparator = u',';
  WideChar DateSeparator = u'-';
  WideChar TimeSeparator = u':';
  WideChar ListSeparator = u',';
  String CurrencyString = u"\u00A4";
  Byte CurrencyFormat = 0;
  Byte NegCurrFormat = 0;
  Byte CurrencyDecimals = 2;
  String ShortDateFormat = u"yyyy-mm-dd";
  String LongDateFormat = u"dddd, mmmm d, yyyy";
  String ShortTimeFormat = u"hh:nn";
  String LongTimeFormat = u"hh:nn:ss";
  String TimeAMString = u"AM";
  String TimePMString = u"PM";
  String ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  String LongMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                               u"July",    u"August",   u"September", u"October", u"November", u"December"};
  // Index 0 is Sunday, as DayOfWeek - 1.
  String ShortDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  String LongDayNames[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
  // Two-digit years fall into the 100 years ending this many years after the
  // current year; 0 puts them into the current century.
  Word TwoDigitYearCenturyWindow = 50;

  // Invariant: the fixed record described above (decimal ".", date "-", time ":").
  static const TFormatSettings &Invariant();
};

// DefaultFormatSettings: the process's default settings; the invariant record.
inline const TFormatSettings &DefaultFormatSettings() { return TFormatSettings::Invariant(); }

}  // namespace qn
