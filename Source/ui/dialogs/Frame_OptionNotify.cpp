#include "Frame_OptionNotify.h"

#include "core/DqBackgroundTask.h"
#include "core/DqRoutine.h"
#include "notify/Tervox_Notify.h"
#include "plant/Tervox_User.h"
#include "ui/base/Main_Routine.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSysInfo>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const TMailSecurity kSecurities[] = {TMailSecurity::None, TMailSecurity::StartTLS, TMailSecurity::TLS};

// A test waits no longer than this for a server.
TNotifyTimeouts TestTimeouts(const std::atomic<bool>& ACancel) {
  TNotifyTimeouts timeouts;
  timeouts.ConnectMs = 10000;
  timeouts.TotalMs = 30000;
  timeouts.Cancel = &ACancel;
  return timeouts;
}

} // namespace

TFrameOptionNotify::TFrameOptionNotify(QWidget* AOwner)
    : TDqFrame(AOwner), FEditHost(new QLineEdit(this)), FEditPort(new QSpinBox(this)), FComboSecurity(new QComboBox(this)),
      FEditUser(new QLineEdit(this)), FEditPassword(new QLineEdit(this)), FEditFrom(new QLineEdit(this)),
      FEditTestAddress(new QLineEdit(this)), FEditTestUrl(new QLineEdit(this)),
      FButtonSave(new QPushButton(QStringLiteral("Save"), this)),
      FButtonTestMail(new QPushButton(QStringLiteral("Send test e-mail"), this)),
      FButtonTestWebhook(new QPushButton(QStringLiteral("Call test webhook"), this)), FLabelResult(new QLabel(this)),
      FTester(std::make_unique<TDqBackgroundTask>()) {
  setObjectName(QStringLiteral("FrameOptionNotify"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Alarms are e-mailed through this mail server (no host: e-mail is off)."), this));
  auto* form = new QFormLayout;
  layout->addLayout(form);
  FEditHost->setObjectName(QStringLiteral("EditHost"));
  form->addRow(QStringLiteral("Mail server:"), FEditHost);
  FEditPort->setObjectName(QStringLiteral("EditPort"));
  FEditPort->setRange(1, 65535);
  form->addRow(QStringLiteral("Port:"), FEditPort);
  FComboSecurity->setObjectName(QStringLiteral("ComboSecurity"));
  for (TMailSecurity security : kSecurities) FComboSecurity->addItem(MailSecurityName(security));
  form->addRow(QStringLiteral("Security:"), FComboSecurity);
  FEditUser->setObjectName(QStringLiteral("EditUser"));
  form->addRow(QStringLiteral("User name:"), FEditUser);
  FEditPassword->setObjectName(QStringLiteral("EditPassword"));
  FEditPassword->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Password:"), FEditPassword);
  FEditFrom->setObjectName(QStringLiteral("EditFrom"));
  FEditFrom->setPlaceholderText(QStringLiteral("tervox@example.com"));
  form->addRow(QStringLiteral("From:"), FEditFrom);
  auto* buttons = new QHBoxLayout;
  FButtonSave->setObjectName(QStringLiteral("ButtonSave"));
  buttons->addWidget(FButtonSave);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  auto* tests = new QFormLayout;
  layout->addLayout(tests);
  auto* mailRow = new QHBoxLayout;
  FEditTestAddress->setObjectName(QStringLiteral("EditTestAddress"));
  FButtonTestMail->setObjectName(QStringLiteral("ButtonTestMail"));
  mailRow->addWidget(FEditTestAddress, 1);
  mailRow->addWidget(FButtonTestMail);
  tests->addRow(QStringLiteral("Test address:"), mailRow);
  auto* hookRow = new QHBoxLayout;
  FEditTestUrl->setObjectName(QStringLiteral("EditTestUrl"));
  FEditTestUrl->setPlaceholderText(QStringLiteral("https://chat.example.com/hooks/..."));
  FButtonTestWebhook->setObjectName(QStringLiteral("ButtonTestWebhook"));
  hookRow->addWidget(FEditTestUrl, 1);
  hookRow->addWidget(FButtonTestWebhook);
  tests->addRow(QStringLiteral("Test webhook:"), hookRow);
  FLabelResult->setObjectName(QStringLiteral("LabelResult"));
  FLabelResult->setWordWrap(true);
  FLabelResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(FLabelResult);
  layout->addStretch(1);

  Load();
  connect(FComboSecurity, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    // The usual port of the other kind follows; a port of one's own stays.
    for (TMailSecurity security : kSecurities)
      if (FEditPort->value() == TTervoxMailSettings::DefaultPort(security)) {
        FEditPort->setValue(TTervoxMailSettings::DefaultPort(kSecurities[std::clamp(AIndex, 0, 2)]));
        break;
      }
  });
  connect(FButtonSave, &QPushButton::clicked, this, [this] { Save(); });
  connect(FButtonTestMail, &QPushButton::clicked, this, [this] { TestMail(); });
  connect(FButtonTestWebhook, &QPushButton::clicked, this, [this] { TestWebhook(); });
}

TFrameOptionNotify::~TFrameOptionNotify() = default;

bool TFrameOptionNotify::Testing() const { return FTester->Running(); }

void TFrameOptionNotify::Load() {
  const TTervoxMailSettings settings = TTervoxMailSettings::Load();
  FEditHost->setText(settings.Host);
  FComboSecurity->blockSignals(true);
  FComboSecurity->setCurrentIndex(static_cast<int>(settings.Security));
  FComboSecurity->blockSignals(false);
  FEditPort->setValue(settings.Port);
  FEditUser->setText(settings.User);
  FEditFrom->setText(settings.From);
  FStoredPassword = settings.Password;
  FCAFile = settings.CAFile;
  FEditPassword->clear();
  FEditPassword->setPlaceholderText(FStoredPassword.isEmpty() ? QString() : QStringLiteral("(stored; type to replace)"));
}

TTervoxMailSettings TFrameOptionNotify::Settings() const {
  TTervoxMailSettings settings;
  settings.Host = FEditHost->text().trimmed();
  settings.Port = FEditPort->value();
  settings.Security = kSecurities[std::clamp(FComboSecurity->currentIndex(), 0, 2)];
  settings.User = FEditUser->text();
  settings.Password = FEditPassword->text().isEmpty() ? FStoredPassword : FEditPassword->text();
  settings.From = FEditFrom->text().trimmed();
  settings.CAFile = FCAFile;
  return settings;
}

void TFrameOptionNotify::Save() {
  const TTervoxMailSettings settings = Settings();
  // No host turns e-mail off; anything else must be usable.
  if (const QString problem = settings.Problem(); settings.Enabled() && !problem.isEmpty()) {
    FLabelResult->setText(QStringLiteral("Not saved: %1").arg(problem));
    return;
  }
  try {
    settings.Save();
  } catch (const EDqException& e) {
    FLabelResult->setText(QStringLiteral("Not saved: %1").arg(e.Message()));
    return;
  }
  Load();
  FLabelResult->setText(QStringLiteral("Saved."));
}

void TFrameOptionNotify::TestMail() {
  const TTervoxMailSettings settings = Settings();
  const QString to = FEditTestAddress->text().trimmed();
  QString problem = settings.Problem();
  if (problem.isEmpty()) problem = MailAddressProblem(to);
  if (!problem.isEmpty()) {
    FLabelResult->setText(problem);
    return;
  }
  FButtonTestMail->setEnabled(false);
  FButtonTestWebhook->setEnabled(false);
  FLabelResult->setText(QStringLiteral("Sending to %1 through %2:%3 ...").arg(to, settings.Host).arg(settings.Port));
  const QString station = QSysInfo::machineHostName();
  const QString user = ActingUser();
  // Never on the UI thread: a server that does not answer takes seconds.
  FTester->Start(
      [this, settings, to, station, user](const std::atomic<bool>& ACancel) -> TDqBackgroundTask::TDone {
        const TNotifyResult result =
            SendMail(settings, to, QStringLiteral("TERVOX test e-mail from %1").arg(station),
                     QStringLiteral("This is a test of the alarm e-mail of %1, sent by %2.").arg(station, user),
                     TestTimeouts(ACancel));
        return [this, result] { ShowTestResult(result.Text); };
      },
      [this](std::exception_ptr AError) { ShowTestResult(ExceptionMessage(AError)); });
}

void TFrameOptionNotify::TestWebhook() {
  const QString url = FEditTestUrl->text().trimmed();
  if (const QString problem = WebhookUrlProblem(url); !problem.isEmpty()) {
    FLabelResult->setText(problem);
    return;
  }
  FButtonTestMail->setEnabled(false);
  FButtonTestWebhook->setEnabled(false);
  FLabelResult->setText(QStringLiteral("Calling %1 ...").arg(url));
  TNotifyAlarm alarm;
  alarm.Time = Now();
  alarm.Event = QStringLiteral("test");
  alarm.Station = QSysInfo::machineHostName();
  alarm.Text = QStringLiteral("TERVOX test of the alarm webhook from %1").arg(alarm.Station);
  const QByteArray json = WebhookAlarmPayload(alarm);
  const QString token = WebhookToken(url);
  FTester->Start(
      [this, url, token, json](const std::atomic<bool>& ACancel) -> TDqBackgroundTask::TDone {
        const TNotifyResult result = CallWebhook(url, token, json, TestTimeouts(ACancel));
        return [this, result] { ShowTestResult(result.Text); };
      },
      [this](std::exception_ptr AError) { ShowTestResult(ExceptionMessage(AError)); });
}

void TFrameOptionNotify::ShowTestResult(const QString& AText) {
  FButtonTestMail->setEnabled(true);
  FButtonTestWebhook->setEnabled(true);
  FLabelResult->setText(AText);
}
