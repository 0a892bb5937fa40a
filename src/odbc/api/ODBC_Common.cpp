#include "odbc/api/ODBC_Common.h"

#include "runtime/SysUtils.h"

namespace qn {

namespace {

TFormatSettings BuildFixedFormatSettings() {
  // English (United States): the invariant record's English names and texts with the
  // locale's currency; the separators and formats are fixed below.
  TFormatSettings S = TFormatSettings::Invariant();
  S.CurrencyString = u"$";
  S.CurrencyFormat = 0;
  S.NegCurrFormat = 0;
  S.CurrencyDecimals = 2;

  S.DecimalSeparator = u'.';
  S.ThousandSeparator = u' ';
  S.DateSeparator = u'-';
  S.TimeSeparator = u':';
  S.ShortDateFormat = u"yyyy-mm-dd";
  S.LongDateFormat = u"yyyy-mmm-dd";
  S.ShortTimeFormat = u"hh:mm";
  S.LongTimeFormat = u"hh:mm:ss";
  for (String &Name : S.ShortMonthNames) {
    Name = UpperCase(Name);
  }
  for (String &Name : S.ShortDayNames) {
    Name = UpperCase(Name);
  }
  S.TimeAMString = UpperCase(S.TimeAMString);
  S.TimePMString = UpperCase(S.TimePMString);
  return S;
}

}  // namespace

const TFormatSettings &FixedFormatSettings() {
  // Never destroyed: threads of the driver may outlive the library's static destructors.
  static const auto *Settings = new TFormatSettings(BuildFixedFormatSettings());
  return *Settings;
}

}  // namespace qn
