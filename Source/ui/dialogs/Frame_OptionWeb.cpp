#include "Frame_OptionWeb.h"

#include "core/DqRoutine.h"
#include "store/Main_Database.h"
#include "plant/Tervox_Engine.h"
#include "plant/Tervox_User.h"
#include "web/Tervox_WebServer.h"
#include "ui/base/Main_Routine.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

TFrameOptionWeb::TFrameOptionWeb(QWidget* AOwner)
    : TDqFrame(AOwner),
      FCheckEnabled(new QCheckBox(QStringLiteral("Serve the read-only web view from the recorder"), this)),
      FEditAddress(new QLineEdit(this)), FEditPort(new QSpinBox(this)), FEditSessionMinutes(new QSpinBox(this)),
      FButtonSave(new QPushButton(QStringLiteral("Save"), this)), FLabelResult(new QLabel(this)) {
  setObjectName(QStringLiteral("FrameOptionWeb"));
  auto* layout = new QVBoxLayout(this);
  FCheckEnabled->setObjectName(QStringLiteral("CheckEnabled"));
  layout->addWidget(FCheckEnabled);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  FEditAddress->setObjectName(QStringLiteral("EditAddress"));
  FEditAddress->setPlaceholderText(QStringLiteral("127.0.0.1"));
  form->addRow(QStringLiteral("Address:"), FEditAddress);
  FEditPort->setObjectName(QStringLiteral("EditPort"));
  FEditPort->setRange(1, 65535);
  form->addRow(QStringLiteral("Port:"), FEditPort);
  FEditCertFile = AddFileRow(form, QStringLiteral("TLS certificate:"), QStringLiteral("EditCertFile"));
  FEditKeyFile = AddFileRow(form, QStringLiteral("TLS key:"), QStringLiteral("EditKeyFile"));
  FEditSessionMinutes->setObjectName(QStringLiteral("EditSessionMinutes"));
  FEditSessionMinutes->setRange(1, 1440);
  FEditSessionMinutes->setSuffix(QStringLiteral(" min"));
  form->addRow(QStringLiteral("Session length:"), FEditSessionMinutes);
  auto* rule = new QLabel(QStringLiteral("Plain HTTP is served on a loopback address only (put a reverse proxy in front "
                                         "of it); any other address needs a TLS certificate and key, and no user may "
                                         "still have the password the database was created with."),
                          this);
  rule->setObjectName(QStringLiteral("LabelRule"));
  rule->setWordWrap(true);
  layout->addWidget(rule);
  auto* buttons = new QHBoxLayout;
  FButtonSave->setObjectName(QStringLiteral("ButtonSave"));
  buttons->addWidget(FButtonSave);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  FLabelResult->setObjectName(QStringLiteral("LabelResult"));
  FLabelResult->setWordWrap(true);
  layout->addWidget(FLabelResult);
  layout->addStretch(1);
  Load();
  connect(FButtonSave, &QPushButton::clicked, this, [this] { Save(); });
}

QLineEdit* TFrameOptionWeb::AddFileRow(QFormLayout* AForm, const QString& ACaption, const QString& AName) {
  auto* row = new QHBoxLayout;
  auto* edit = new QLineEdit(this);
  edit->setObjectName(AName);
  auto* browse = new QToolButton(this);
  browse->setText(QStringLiteral("..."));
  row->addWidget(edit, 1);
  row->addWidget(browse);
  AForm->addRow(ACaption, row);
  connect(browse, &QToolButton::clicked, this, [this, edit, ACaption] {
    const QString file = QFileDialog::getOpenFileName(this, ACaption.chopped(1), edit->text());
    if (!file.isEmpty()) edit->setText(file);
  });
  return edit;
}

void TFrameOptionWeb::Load() {
  const TTervoxWebSettings settings = TTervoxWebSettings::Load();
  FCheckEnabled->setChecked(settings.Enabled);
  FEditAddress->setText(settings.Address);
  FEditPort->setValue(settings.Port);
  FEditCertFile->setText(settings.CertFile);
  FEditKeyFile->setText(settings.KeyFile);
  FEditSessionMinutes->setValue(settings.SessionMinutes);
}

TTervoxWebSettings TFrameOptionWeb::Settings() const {
  TTervoxWebSettings settings;
  settings.Enabled = FCheckEnabled->isChecked();
  const QString address = FEditAddress->text().trimmed();
  if (!address.isEmpty()) settings.Address = address;
  settings.Port = FEditPort->value();
  settings.CertFile = FEditCertFile->text().trimmed();
  settings.KeyFile = FEditKeyFile->text().trimmed();
  settings.SessionMinutes = FEditSessionMinutes->value();
  return settings;
}

void TFrameOptionWeb::Save() {
  const TTervoxWebSettings settings = Settings();
  // The seeded password matters off loopback only: no hashing otherwise.
  bool seeded = false;
  if (settings.Enabled && !IsLoopbackAddress(settings.Address)) {
    try {
      seeded = AnyUserHasSeededPassword(*GetDatabase());
    } catch (const EDqException&) {
    }
  }
  settings.Save();
  Load();
  const QString refusal = settings.Enabled ? WebServeRefusal(settings, seeded) : QString();
  FLabelResult->setText(refusal.isEmpty() ? QStringLiteral("Saved.")
                                          : QStringLiteral("Saved, but the web view will not start: %1").arg(refusal));
  // A recorder restarts its web view with what is stored.
  if (RemoteStation()) MainStationSettingsChanged();
}
