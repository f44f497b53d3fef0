#include "Tervox_DeviceReport.h"

#include "Tervox_Report.h"
#include "Tervox_ReportStamp.h"
#include "Tervox_ReportText.h"
#include "core/DqRoutine.h"
#include "trust/Tervox_Audit.h"
#include "trust/Tervox_Digest.h"

#include <QIODevice>

#include <limits>

using namespace tervox_report;

QByteArray TDeviceReport::CSVHeadingLine() const {
  QByteArray line;
  const QStringList headings = Headings();
  for (qsizetype c = 0; c < headings.size(); ++c) {
    if (c) line.append(',');
    AppendCSVField(line, headings.at(c));
  }
  line.append("\r\n");
  return line;
}

TDeviceReport::TCSVRowAppender TDeviceReport::CSVRowAppender() const {
  // The date part changes once a day: keep its text.
  return [cells = Cells(), cachedDay = std::numeric_limits<std::int64_t>::min(),
          dayText = QByteArray()](QByteArray& ABuffer, const TReportRow& ARow) mutable {
    std::int64_t day = 0;
    std::int64_t ms = 0;
    SplitDayTime(ARow.ReadTime, day, ms);
    if (day != cachedDay) {
      cachedDay = day;
      const TDayTime t = DecodeDayTime(static_cast<double>(day));
      dayText = QByteArray::number(t.Year).rightJustified(4, '0') + '-';
      AppendTwo(dayText, t.Month);
      dayText.append('-');
      AppendTwo(dayText, t.Day);
      dayText.append('T');
    }
    ABuffer.append(dayText);
    AppendTwo(ABuffer, static_cast<int>(ms / 3600000));
    ABuffer.append(':');
    AppendTwo(ABuffer, static_cast<int>(ms / 60000 % 60));
    ABuffer.append(':');
    AppendTwo(ABuffer, static_cast<int>(ms / 1000 % 60));
    for (std::size_t c = 1; c < cells.size(); ++c) {
      const int i = cells[c].Index;
      if (cells[c].Kind == TReportCell::ckEvent) {
        ABuffer.append(ARow.IsEV[i] ? ",On" : ",Off");
      } else {
        ABuffer.append(',');
        if (!IsNoValue(ARow.Values[i])) AppendNumber(ABuffer, ARow.Values[i], ARow.Digit);
      }
    }
    ABuffer.append("\r\n");
  };
}

bool TDeviceReport::WriteCSVLines(const std::function<void(const QByteArray&)>& AOut, const TCancelFlag* ACancel,
                                  std::int64_t& ARows) const {
  QByteArray buffer;
  buffer.reserve(1 << 20);
  buffer.append(CSVHeadingLine());
  TCSVRowAppender appendRow = CSVRowAppender();
  const bool done = ForEachRow(
      [&](const TReportRow& ARow) {
        appendRow(buffer, ARow);
        ++ARows;
        if (buffer.size() > (1 << 20) - 256) {
          AOut(buffer);
          buffer.clear();
        }
        return true;
      },
      ACancel);
  if (!done) return false;
  AOut(buffer);
  return true;
}

QString TDeviceReport::RowsDigest(const TCancelFlag* ACancel) const {
  TTervoxDigest digest;
  std::int64_t rows = 0;
  if (!WriteCSVLines([&digest](const QByteArray& AChunk) { digest.Add(AChunk); }, ACancel, rows)) return QString();
  return digest.Text();
}

TDeviceReport::TExportResult TDeviceReport::ExportCSV(const QString& AFileName, const TCancelFlag* ACancel) const {
  TExportResult result;
  WriteFileWhole(AFileName, [&](QIODevice& AFile) {
    result = StreamCSV(
        [&](const QByteArray& AChunk) {
          if (AFile.write(AChunk) != AChunk.size())
            throw EDqException(QStringLiteral("Cannot write \"%1\": %2").arg(AFileName, AFile.errorString()));
        },
        ACancel);
  });
  return result;
}

TDeviceReport::TExportResult TDeviceReport::StreamCSV(const std::function<void(const QByteArray&)>& AOut,
                                                      const TCancelFlag* ACancel) const {
  TExportResult result;
  TTervoxDigest digest;
  const auto write = [&](const QByteArray& AChunk) {
    digest.Add(AChunk);
    AOut(AChunk);
  };
  if (!WriteCSVLines(write, ACancel, result.RowsWritten)) throw EDqException(QStringLiteral("Export cancelled"));
  AOut(ExportStampLine(result.RowsWritten, digest.Text()));
  return result;
}

QByteArray TDeviceReport::ExportStampLine(std::int64_t ARows, const QString& ADigest) const {
  TReportStamp stamp;
  stamp.Station = TervoxAudit::StationName();
  stamp.User = FExportedBy;
  stamp.At = Now();
  stamp.Query = FQuery;
  stamp.Rows = ARows;
  stamp.Digest = ADigest;
  stamp.Verified = RowsVerifiedText(DatabaseFileName(), FQuery.FirstTime, FQuery.LastTime);
  return ReportStampLine(stamp);
}
