#include "Form_EditDeviceGroup.h"
#include "ui/base/Main_Audit.h"

#include "widgets/DqDrawGrid.h"
#include "store/DqSQLite.h"
#include "Frame_AddGroupDevice.h"
#include "Frame_AddGroupMobile.h"
#include "Frame_AddGroupRecipient.h"
#include "notify/Tervox_Notify.h"
#include "store/Main_Database.h"
#include "ui/base/Main_Routine.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

int EditGroupID = -1;

namespace {

QPointer<TFormEditDeviceGroup> gEditor;

// Whether a text holds a character below U+0020.
bool HasControl(const QString& AText) {
  for (QChar c : AText)
    if (c.unicode() < 0x20) return true;
  return false;
}

QToolButton* SmallButton(const QString& AText, const QString& AName, const QString& AHint, QWidget* AParent) {
  auto* button = new QToolButton(AParent);
  button->setText(AText);
  button->setObjectName(AName);
  button->setToolTip(AHint);
  button->setFixedSize(28, 24);
  return button;
}

} // namespace

QString SquashSpaces(const QString& AText) {
  QString text = AText.trimmed();
  static const QRegularExpression spaces(QStringLiteral(" {2,}"));
  text.replace(spaces, QStringLiteral(" "));
  return text;
}

TFormEditDeviceGroup* EditDeviceGroupForm() { return gEditor.data(); }

TFormEditDeviceGroup::TFormEditDeviceGroup(QWidget* AParent)
    : QDialog(AParent), FEditName(new QLineEdit(this)),
      FButtonAddDevice(SmallButton(QStringLiteral("+"), QStringLiteral("ButtonAddDevice"), QStringLiteral("Add device"), this)),
      FSpeedButtonDeleteDevice(SmallButton(QStringLiteral("-"), QStringLiteral("SpeedButtonDeleteDevice"),
                                           QStringLiteral("Remove device"), this)),
      FButtonAddMobile(SmallButton(QStringLiteral("+"), QStringLiteral("ButtonAddMobile"), QStringLiteral("Add mobile"), this)),
      FButtonDeleteMobile(SmallButton(QStringLiteral("-"), QStringLiteral("ButtonDeleteMobile"),
                                      QStringLiteral("Remove mobile"), this)),
      FStringGridDevice(new TDqDrawGrid(this)), FStringGridMobile(new TDqDrawGrid(this)),
      FButtonAddRecipient(SmallButton(QStringLiteral("+"), QStringLiteral("ButtonAddRecipient"),
                                      QStringLiteral("Add e-mail or webhook"), this)),
      FButtonDeleteRecipient(SmallButton(QStringLiteral("-"), QStringLiteral("ButtonDeleteRecipient"),
                                         QStringLiteral("Remove e-mail or webhook"), this)),
      FStringGridRecipient(new TDqDrawGrid(this)), FSpinDelay(new QSpinBox(this)), FSpinRepeat(new QSpinBox(this)),
      FSpinEscalate(new QSpinBox(this)), FCheckCleared(new QCheckBox(QStringLiteral("Send a \"cleared\" message"), this)),
      FButtonSave(new QPushButton(QStringLiteral("Save"), this)),
      FButtonCancel(new QPushButton(QStringLiteral("Cancel"), this)) {
  // FormCreate: the pop-ups act on the editor created last.
  gEditor = this;
  setObjectName(QStringLiteral("FormEditDeviceGroup"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setMinimumSize(556, 360);
  resize(880, 480);
  FEditName->setObjectName(QStringLiteral("EditName"));
  FStringGridDevice->setObjectName(QStringLiteral("StringGridDevice"));
  FStringGridMobile->setObjectName(QStringLiteral("StringGridMobile"));
  FButtonSave->setObjectName(QStringLiteral("ButtonSave"));
  FButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  FButtonSave->setDefault(true);

  auto makePanel = [this](const QString& ATitle, const QString& AName, QToolButton* AAdd, QToolButton* ADelete,
                          TDqDrawGrid* AGrid) {
    auto* panel = new QGroupBox(ATitle, this);
    panel->setObjectName(AName);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(AAdd);
    buttons->addWidget(ADelete);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(panel);
    layout->addLayout(buttons);
    layout->addWidget(AGrid, 1);
    AGrid->SetColCount(2);
    AGrid->SetFixedRows(1);
    AGrid->SetRangeSelect(true);
    AGrid->SetOnDrawCell([this](TDqDrawGrid* AGridSender, QPainter& ACanvas, int ACol, int ARow, const QRect& ARect,
                                TGridDrawState AState) {
      StringGridDeviceDrawCell(AGridSender, ACanvas, ACol, ARow, ARect, AState);
    });
    return panel;
  };
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel(QStringLiteral("Group Name:"), this));
  nameRow->addWidget(FEditName, 1);
  auto* panels = new QHBoxLayout;
  panels->addWidget(makePanel(QStringLiteral("Device in Group"), QStringLiteral("PanelDevice"), FButtonAddDevice,
                              FSpeedButtonDeleteDevice, FStringGridDevice));
  panels->addWidget(makePanel(QStringLiteral("Mobiles"), QStringLiteral("PanelMobile"), FButtonAddMobile,
                              FButtonDeleteMobile, FStringGridMobile));
  FStringGridRecipient->setObjectName(QStringLiteral("StringGridRecipient"));
  panels->addWidget(makePanel(QStringLiteral("E-mail and Webhooks"), QStringLiteral("PanelRecipient"),
                              FButtonAddRecipient, FButtonDeleteRecipient, FStringGridRecipient),
                    1);
  FStringGridRecipient->SetColCount(3);
  // When the e-mail and webhook recipients hear of an alarm.
  auto* escalation = new QGroupBox(QStringLiteral("E-mail and Webhook Alarms"), this);
  escalation->setObjectName(QStringLiteral("PanelEscalation"));
  auto* escalationForm = new QHBoxLayout(escalation);
  auto addSpin = [&](QSpinBox* ASpin, const QString& AName, const QString& ACaption, const QString& ASuffix, int AMax) {
    ASpin->setObjectName(AName);
    ASpin->setRange(0, AMax);
    ASpin->setSuffix(ASuffix);
    escalationForm->addWidget(new QLabel(ACaption, escalation));
    escalationForm->addWidget(ASpin);
  };
  addSpin(FSpinDelay, QStringLiteral("SpinDelay"), QStringLiteral("Notify after:"), QStringLiteral(" s"), 86400);
  addSpin(FSpinRepeat, QStringLiteral("SpinRepeat"), QStringLiteral("Repeat every:"), QStringLiteral(" min"), 1440);
  addSpin(FSpinEscalate, QStringLiteral("SpinEscalate"), QStringLiteral("Escalate after:"), QStringLiteral(" min"), 1440);
  FSpinDelay->setToolTip(QStringLiteral("0: at once; an alarm that clears sooner sends nothing"));
  FSpinRepeat->setToolTip(QStringLiteral("0: no reminders; reminders stop once acknowledged"));
  FSpinEscalate->setToolTip(QStringLiteral("0: no escalation; then the recipients marked for escalation hear too"));
  FCheckCleared->setObjectName(QStringLiteral("CheckCleared"));
  escalationForm->addWidget(FCheckCleared);
  escalationForm->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(FButtonSave);
  bottom->addWidget(FButtonCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(nameRow);
  layout->addLayout(panels, 1);
  layout->addWidget(escalation);
  layout->addLayout(bottom);

  connect(FButtonAddDevice, &QToolButton::clicked, this, &TFormEditDeviceGroup::ButtonAddDeviceClick);
  connect(FSpeedButtonDeleteDevice, &QToolButton::clicked, this, &TFormEditDeviceGroup::SpeedButtonDeleteDeviceClick);
  connect(FButtonAddMobile, &QToolButton::clicked, this, &TFormEditDeviceGroup::ButtonAddMobileClick);
  connect(FButtonDeleteMobile, &QToolButton::clicked, this, &TFormEditDeviceGroup::ButtonDeleteMobileClick);
  connect(FButtonAddRecipient, &QToolButton::clicked, this, &TFormEditDeviceGroup::ButtonAddRecipientClick);
  connect(FButtonDeleteRecipient, &QToolButton::clicked, this, &TFormEditDeviceGroup::ButtonDeleteRecipientClick);
  connect(FButtonSave, &QPushButton::clicked, this, &TFormEditDeviceGroup::ButtonSaveClick);
  connect(FButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

  LoadGroupData();
  // The picker fills its list at once, against the grid just loaded.
  FFrameAddGroupDevice = new TFrameAddGroupDevice(this);
  FFrameAddGroupDevice->hide();
  FFrameAddGroupMobile = new TFrameAddGroupMobile(this);
  FFrameAddGroupMobile->hide();
  FFrameAddGroupRecipient = new TFrameAddGroupRecipient(this);
  FFrameAddGroupRecipient->hide();
}

TFormEditDeviceGroup::~TFormEditDeviceGroup() = default;

void TFormEditDeviceGroup::LoadGroupData() {
  FAllDevices.clear();
  {
    TSQLiteTable table(GetDatabase());
    table.SetSQL(QStringLiteral("SELECT * FROM Device ORDER BY ID"));
    table.Open();
    while (!table.Eof()) {
      FAllDevices[table.FieldByName(QStringLiteral("ID"))->AsInteger()] = table.FieldByName(QStringLiteral("Name"))->AsString();
      table.Next();
    }
  }
  FDeviceRows.clear();
  {
    // Members whose controller is gone are not shown (inner join); the next
    // save drops them.
    TSQLiteTable table(GetDatabase());
    table.SetSQL(QStringLiteral("SELECT * FROM DeviceGroupItem\r\nINNER JOIN Device\r\n"
                                "ON DeviceGroupItem.DeviceID = Device.ID\r\nWHERE DeviceGroupItem.GroupID = :GroupID\r\n"
                                "ORDER BY Device.ID"));
    table.SetParamValues(":GroupID", EditGroupID);
    table.Open();
    while (!table.Eof()) {
      const int id = table.FieldByName(QStringLiteral("DeviceID"))->AsInteger();
      FDeviceRows.push_back({QString::number(id), GetDeviceName(id)});
      table.Next();
    }
  }
  FMobileRows.clear();
  {
    TSQLiteTable table(GetDatabase());
    table.SetSQL(QStringLiteral("SELECT * FROM DeviceGroupMobile\r\nWHERE GroupID = :GroupID"));
    table.SetParamValues(":GroupID", EditGroupID);
    table.Open();
    while (!table.Eof()) {
      FMobileRows.push_back({table.FieldByName(QStringLiteral("Name"))->AsString(),
                             table.FieldByName(QStringLiteral("MobileNumber"))->AsString()});
      table.Next();
    }
  }
  FStringGridDevice->SetColWidths(0, 32);
  FStringGridDevice->SetColWidths(1, 164);
  FStringGridMobile->SetColWidths(0, 170);
  FStringGridMobile->SetColWidths(1, 120);
  LoadRecipients();
  FStringGridRecipient->SetColWidths(0, 90);
  FStringGridRecipient->SetColWidths(1, 170);
  FStringGridRecipient->SetColWidths(2, 70);
  ShowRows();
}

void TFormEditDeviceGroup::LoadRecipients() {
  FRecipientRows.clear();
  FNewTokens.clear();
  TSQLiteTable table(GetDatabase());
  table.SetSQL(QStringLiteral("SELECT Name, Address, '' FROM DeviceGroupEmail WHERE GroupID = :GroupID UNION ALL "
                              "SELECT Name, URL, '' FROM DeviceGroupWebhook WHERE GroupID = :GroupID UNION ALL "
                              "SELECT Name, Recipient, 'Yes' FROM DeviceGroupEscalationRecipient WHERE GroupID = :GroupID"));
  table.SetParamValues(":GroupID", EditGroupID);
  table.Open();
  while (!table.Eof()) {
    FRecipientRows.push_back({table.GetFields(0)->AsString(), table.GetFields(1)->AsString(), table.GetFields(2)->AsString()});
    table.Next();
  }
  table.Close();
  table.SetSQL(QStringLiteral("SELECT DelaySeconds, RepeatMinutes, EscalateMinutes, SendCleared FROM DeviceGroupEscalation "
                              "WHERE GroupID = :GroupID"));
  table.SetParamValues(":GroupID", EditGroupID);
  table.Open();
  if (!table.Eof()) {
    FSpinDelay->setValue(table.GetFields(0)->AsInteger());
    FSpinRepeat->setValue(table.GetFields(1)->AsInteger());
    FSpinEscalate->setValue(table.GetFields(2)->AsInteger());
    FCheckCleared->setChecked(table.GetFields(3)->AsInteger() != 0);
  }
}

void TFormEditDeviceGroup::SaveRecipients() {
  TSQLiteTable table(GetDatabase());
  auto run = [&table](const QString& ASQL, const QStringList& AValues = {}) {
    table.Close();
    table.SetSQL(ASQL);
    table.Params().Clear();
    table.SetParamValues(":GroupID", EditGroupID);
    if (!AValues.isEmpty()) {
      table.SetParamValues(":Name", AValues.value(0));
      table.SetParamValues(":Recipient", AValues.value(1));
    }
    table.ExecSQL();
  };
  run(QStringLiteral("DELETE FROM DeviceGroupEmail WHERE GroupID = :GroupID"));
  run(QStringLiteral("DELETE FROM DeviceGroupWebhook WHERE GroupID = :GroupID"));
  run(QStringLiteral("DELETE FROM DeviceGroupEscalationRecipient WHERE GroupID = :GroupID"));
  for (const QStringList& row : FRecipientRows) {
    const bool webhook = RecipientChannel(row.value(1)) == QLatin1String("webhook");
    if (!row.value(2).isEmpty())
      run(QStringLiteral("INSERT INTO DeviceGroupEscalationRecipient (GroupID, Channel, Recipient, Name) "
                         "VALUES (:GroupID, '%1', :Recipient, :Name)")
              .arg(webhook ? QStringLiteral("webhook") : QStringLiteral("email")),
          row);
    else if (webhook)
      run(QStringLiteral("INSERT INTO DeviceGroupWebhook (GroupID, URL, Name) VALUES (:GroupID, :Recipient, :Name)"), row);
    else
      run(QStringLiteral("INSERT INTO DeviceGroupEmail (GroupID, Address, Name) VALUES (:GroupID, :Recipient, :Name)"), row);
  }
  table.Close();
  table.SetSQL(QStringLiteral("INSERT OR REPLACE INTO DeviceGroupEscalation (GroupID, DelaySeconds, RepeatMinutes, "
                              "EscalateMinutes, SendCleared) VALUES (:GroupID, :Delay, :Repeat, :Escalate, :Cleared)"));
  table.Params().Clear();
  table.SetParamValues(":GroupID", EditGroupID);
  table.SetParamValues(":Delay", FSpinDelay->value());
  table.SetParamValues(":Repeat", FSpinRepeat->value());
  table.SetParamValues(":Escalate", FSpinEscalate->value());
  table.SetParamValues(":Cleared", FCheckCleared->isChecked() ? 1 : 0);
  table.ExecSQL();
}

bool TFormEditDeviceGroup::CheckDuplicateRecipient(const QString& ARecipient, bool AEscalation) const {
  for (const QStringList& row : FRecipientRows)
    if (row.value(1).compare(ARecipient, Qt::CaseInsensitive) == 0 && row.value(2).isEmpty() != AEscalation) return true;
  return false;
}

void TFormEditDeviceGroup::AddRecipientToGrid(const QString& AName, const QString& ARecipient, bool AEscalation,
                                              const QString& AToken) {
  FRecipientRows.push_back({AName, ARecipient, AEscalation ? QStringLiteral("Yes") : QString()});
  if (!AToken.isEmpty()) FNewTokens[ARecipient] = AToken;
  ShowRows();
}

void TFormEditDeviceGroup::ButtonAddRecipientClick() {
  FFrameAddGroupRecipient->move((width() - FFrameAddGroupRecipient->width()) / 2,
                                (height() - FFrameAddGroupRecipient->height()) / 2);
  FFrameAddGroupRecipient->Start();
}

void TFormEditDeviceGroup::ButtonDeleteRecipientClick() {
  const int row = FStringGridRecipient->Row();
  if (row < 1 || row > static_cast<int>(FRecipientRows.size())) return;
  FRecipientRows.erase(FRecipientRows.begin() + (row - 1));
  ShowRows();
}

void TFormEditDeviceGroup::ShowRows() {
  // A grid keeps one data row at least: an empty group shows it blank.
  FStringGridDevice->SetRowCount(static_cast<int>(FDeviceRows.size()) + 1);
  FStringGridMobile->SetRowCount(static_cast<int>(FMobileRows.size()) + 1);
  FStringGridRecipient->SetRowCount(static_cast<int>(FRecipientRows.size()) + 1);
  FStringGridRecipient->viewport()->update();
  FStringGridDevice->viewport()->update();
  FStringGridMobile->viewport()->update();
}

bool TFormEditDeviceGroup::CheckDuplicateID(int AID) const {
  for (const QStringList& row : FDeviceRows)
    if (row.value(0).toInt() == AID) return true;
  return false;
}

bool TFormEditDeviceGroup::CheckDuplicateMobile(const QString& AMobile) const {
  for (const QStringList& row : FMobileRows)
    if (row.value(1) == AMobile) return true;
  return false;
}

void TFormEditDeviceGroup::AddDeviceToGrid(int AID, const QString& AName) {
  if (CheckDuplicateID(AID)) return;
  auto it = FDeviceRows.begin();
  while (it != FDeviceRows.end() && it->value(0).toInt() < AID) ++it;
  FDeviceRows.insert(it, {QString::number(AID), AName});
  ShowRows();
}

void TFormEditDeviceGroup::AddMobileToGrid(const QString& AName, const QString& AMobile) {
  FMobileRows.push_back({AName, AMobile});
  ShowRows();
}

QString TFormEditDeviceGroup::GetDeviceName(int AID) const {
  const auto it = FAllDevices.find(AID);
  return it == FAllDevices.end() ? QString() : it->second;
}

void TFormEditDeviceGroup::ButtonAddDeviceClick() {
  FFrameAddGroupDevice->SetDeviceGroupID(EditGroupID);
  if (FFrameAddGroupDevice->ListBoxDevice()->count() == 0) {
    ShowDialogOK(QStringLiteral("No Device Found."), 369);
    return;
  }
  const QPoint at = FButtonAddDevice->mapTo(this, QPoint(0, 0));
  FFrameAddGroupDevice->move(at.x() + FButtonAddDevice->width() + 16, at.y() + FButtonAddDevice->height());
  FFrameAddGroupDevice->show();
  FFrameAddGroupDevice->raise();
  FFrameAddGroupDevice->ListBoxDevice()->setFocus();
}

void TFormEditDeviceGroup::SpeedButtonDeleteDeviceClick() {
  // Only the current row goes, even when a range is selected.
  const int row = FStringGridDevice->Row();
  if (row < 1 || row > static_cast<int>(FDeviceRows.size())) return;
  FDeviceRows.erase(FDeviceRows.begin() + (row - 1));
  ShowRows();
}

void TFormEditDeviceGroup::ButtonAddMobileClick() {
  FFrameAddGroupMobile->move((width() - FFrameAddGroupMobile->width()) / 2,
                             (height() - FFrameAddGroupMobile->height()) / 2);
  FFrameAddGroupMobile->Start();
}

void TFormEditDeviceGroup::ButtonDeleteMobileClick() {
  const int row = FStringGridMobile->Row();
  if (row < 1 || row > static_cast<int>(FMobileRows.size())) return;
  FMobileRows.erase(FMobileRows.begin() + (row - 1));
  ShowRows();
}

void TFormEditDeviceGroup::ButtonSaveClick() {
  const QString name = SquashSpaces(FEditName->text());
  if (name.isEmpty()) {
    ShowDialogOK(QStringLiteral("Group Name cannot be empty."), 400);
    return;
  }
  if (HasControl(name)) {
    ShowDialogOK(QStringLiteral("Invalid Group Name. Please try again."), 500);
    return;
  }
  if (name.size() > 100) {
    ShowDialogOK(QStringLiteral("Maximum of Group Name is 100 characters."), 500);
    return;
  }
  QString reason;
  if (!AskChangeReason(this, reason)) return;
  // The group with its controllers and mobile numbers, as lists.
  TAuditedRecord audit(
      TervoxAudit::kGroup, QStringLiteral("SELECT * FROM DeviceGroup WHERE ID = ?"),
      EditGroupID < 0 ? QString() : QString::number(EditGroupID), reason,
      {QStringLiteral("SELECT group_concat(DeviceID, ', ') AS Controllers FROM "
                      "(SELECT DeviceID FROM DeviceGroupItem WHERE GroupID = ? ORDER BY DeviceID)"),
       QStringLiteral("SELECT group_concat(MobileNumber || ' ' || Name, ', ') AS \"Mobile numbers\" FROM "
                      "(SELECT MobileNumber, Name FROM DeviceGroupMobile WHERE GroupID = ? ORDER BY MobileNumber)"),
       QStringLiteral("SELECT group_concat(Address || ' ' || Name, ', ') AS \"E-mail\" FROM "
                      "(SELECT Address, Name FROM DeviceGroupEmail WHERE GroupID = ? ORDER BY Address)"),
       QStringLiteral("SELECT group_concat(URL || ' ' || Name, ', ') AS Webhooks FROM "
                      "(SELECT URL, Name FROM DeviceGroupWebhook WHERE GroupID = ? ORDER BY URL)"),
       QStringLiteral("SELECT group_concat(Recipient || ' ' || Name, ', ') AS Escalation FROM "
                      "(SELECT Recipient, Name FROM DeviceGroupEscalationRecipient WHERE GroupID = ? ORDER BY Recipient)"),
       QStringLiteral("SELECT DelaySeconds || ' s, ' || RepeatMinutes || ' min, ' || EscalateMinutes || ' min, ' || "
                      "SendCleared AS \"Delay, repeat, escalate, cleared\" FROM DeviceGroupEscalation WHERE GroupID = ?")});
  TSQLiteTable table(GetDatabase());
  auto run = [&table](const QString& ASQL, auto&& ABind) {
    table.Close();
    table.SetSQL(ASQL);
    table.Params().Clear();
    table.SetParamValues(":GroupID", EditGroupID);
    ABind();
    table.ExecSQL();
  };
  if (EditGroupID < 0) {
    // The ID comes back from the insert itself: the recorder may insert
    // history rows on the same connection at any moment, so asking for the
    // last inserted row afterwards could answer with one of those.
    table.SetSQL(QStringLiteral("INSERT INTO DeviceGroup (Name)\r\nVALUES (:GroupName)\r\nRETURNING ID"));
    table.SetParamValues(":GroupName", name);
    table.Open();
    EditGroupID = table.GetFields(0)->AsInteger();
    table.Close();
  } else {
    table.SetSQL(QStringLiteral("UPDATE DeviceGroup SET Name = :GroupName WHERE ID = :GroupID"));
    table.SetParamValues(":GroupName", name);
    table.SetParamValues(":GroupID", EditGroupID);
    table.ExecSQL();
  }
  run(QStringLiteral("DELETE FROM DeviceGroupItem WHERE GroupID=:GroupID"), [] {});
  for (const QStringList& row : FDeviceRows)
    run(QStringLiteral("INSERT INTO DeviceGroupItem (GroupID, DeviceID)\r\nVALUES (:GroupID, :DeviceID)"),
        [&] { table.SetParamValues(":DeviceID", row.value(0).toInt()); });
  run(QStringLiteral("DELETE FROM DeviceGroupMobile WHERE GroupID=:GroupID"), [] {});
  for (const QStringList& row : FMobileRows)
    run(QStringLiteral("INSERT INTO DeviceGroupMobile (GroupID, MobileNumber, Name)\r\nVALUES (:GroupID, :MobileNumber, :Name)"),
        [&] {
          table.SetParamValues(":MobileNumber", row.value(1));
          table.SetParamValues(":Name", row.value(0));
        });
  SaveRecipients();
  // The tokens go to the secrets file (or the recorder), never the database.
  for (const auto& [url, token] : FNewTokens) SetWebhookToken(url, token);
  audit.Saved(EditGroupID, QString::number(EditGroupID));
  accept();
}

void TFormEditDeviceGroup::StringGridDeviceDrawCell(TDqDrawGrid* AGrid, QPainter& ACanvas, int ACol, int ARow,
                                                    const QRect& ARect, unsigned AState) {
  ACanvas.setFont(AGrid->font());
  const QPalette& palette = AGrid->palette();
  QColor brush = palette.color(QPalette::Base);
  QColor pen = palette.color(QPalette::Text);
  if (ARow == 0) {
    brush = QColor(192, 192, 192);
    QFont bold = AGrid->font();
    bold.setBold(true);
    ACanvas.setFont(bold);
  } else if (AState & gdSelected) {
    brush = palette.color(QPalette::Highlight);
    pen = Qt::white;
  }
  ACanvas.fillRect(ARect, brush);
  const std::vector<QStringList>& rows =
      AGrid == FStringGridDevice ? FDeviceRows : AGrid == FStringGridMobile ? FMobileRows : FRecipientRows;
  QString text;
  if (ARow == 0) {
    static const char* const kRecipientCaptions[] = {"Name", "E-mail or URL", "Escalation"};
    text = AGrid == FStringGridDevice   ? (ACol == 0 ? QStringLiteral("ID") : QStringLiteral("Device Name"))
           : AGrid == FStringGridMobile ? (ACol == 0 ? QStringLiteral("Name") : QStringLiteral("Mobile Number"))
                                        : QString::fromLatin1(kRecipientCaptions[std::clamp(ACol, 0, 2)]);
  } else if (ARow - 1 < static_cast<int>(rows.size())) {
    text = rows[static_cast<std::size_t>(ARow - 1)].value(ACol);
  }
  ACanvas.setPen(pen);
  const int textWidth = ACanvas.fontMetrics().horizontalAdvance(text);
  ACanvas.drawText(QPoint(ARect.left() + (ARect.width() - textWidth) / 2, ARect.top() + 4 + ACanvas.fontMetrics().ascent()),
                   text);
}
