#include "Frame_AddGroupRecipient.h"

#include "Form_EditDeviceGroup.h"
#include "notify/Tervox_Notify.h"
#include "ui/base/Main_Routine.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

QString RecipientChannel(const QString& AText) {
  return AText.contains(QStringLiteral("://")) ? QStringLiteral("webhook") : QStringLiteral("email");
}

TFrameAddGroupRecipient::TFrameAddGroupRecipient(QWidget* AOwner)
    : TDqFrame(AOwner), FEditName(new QLineEdit(this)), FEditRecipient(new QLineEdit(this)),
      FEditToken(new QLineEdit(this)), FCheckEscalation(new QCheckBox(QStringLiteral("Only when escalated"), this)),
      FButtonSave(new QPushButton(QStringLiteral("Save"), this)),
      FButtonCancel(new QPushButton(QStringLiteral("Cancel"), this)) {
  setObjectName(QStringLiteral("FrameAddGroupRecipient"));
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setAutoFillBackground(true);
  FEditName->setObjectName(QStringLiteral("EditName"));
  FEditRecipient->setObjectName(QStringLiteral("EditRecipient"));
  FEditRecipient->setPlaceholderText(QStringLiteral("name@example.com or https://host/path"));
  FEditToken->setObjectName(QStringLiteral("EditToken"));
  FEditToken->setEchoMode(QLineEdit::Password);
  FEditToken->setPlaceholderText(QStringLiteral("webhooks only, optional"));
  FCheckEscalation->setObjectName(QStringLiteral("CheckEscalation"));
  FButtonSave->setObjectName(QStringLiteral("ButtonSave"));
  FButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Name:"), this), 0, 0);
  layout->addWidget(FEditName, 0, 1, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("E-mail or URL:"), this), 1, 0);
  layout->addWidget(FEditRecipient, 1, 1, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("Bearer token:"), this), 2, 0);
  layout->addWidget(FEditToken, 2, 1, 1, 2);
  layout->addWidget(FCheckEscalation, 3, 1, 1, 2);
  layout->addWidget(FButtonSave, 4, 1);
  layout->addWidget(FButtonCancel, 4, 2);
  resize(400, 170);
  connect(FButtonSave, &QPushButton::clicked, this, &TFrameAddGroupRecipient::ButtonSaveClick);
  connect(FEditRecipient, &QLineEdit::returnPressed, this, &TFrameAddGroupRecipient::ButtonSaveClick);
  connect(FButtonCancel, &QPushButton::clicked, this, &QWidget::hide);
  // As the mobile entry: a refusal's message box takes the focus for a
  // moment; only a focus moving elsewhere in the editor closes the entry.
  FFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* ANow) {
    if (isVisible() && ANow && ANow->window() == window() && !isAncestorOf(ANow)) hide();
  });
}

TFrameAddGroupRecipient::~TFrameAddGroupRecipient() { disconnect(FFocusWatch); }

void TFrameAddGroupRecipient::Start() {
  FEditName->clear();
  FEditRecipient->clear();
  FEditToken->clear();
  FCheckEscalation->setChecked(false);
  show();
  raise();
  FEditName->setFocus();
}

void TFrameAddGroupRecipient::ButtonSaveClick() {
  TFormEditDeviceGroup* editor = EditDeviceGroupForm();
  const QString name = SquashSpaces(FEditName->text());
  const QString recipient = FEditRecipient->text().trimmed();
  auto refuse = [](QLineEdit* AField, const QString& AText) {
    ShowDialogOK(AText, 500);
    AField->setFocus();
    AField->selectAll();
  };
  if (name.isEmpty()) return refuse(FEditName, QStringLiteral("Name cannot be empty."));
  for (QChar c : name)
    if (c.unicode() < 0x20) return refuse(FEditName, QStringLiteral("Invalid Name. Please try again."));
  if (name.size() > 100) return refuse(FEditName, QStringLiteral("Maximum of Name is 100 characters."));
  const QString channel = RecipientChannel(recipient);
  const bool webhook = channel == QLatin1String("webhook");
  if (const QString problem = webhook ? WebhookUrlProblem(recipient) : MailAddressProblem(recipient); !problem.isEmpty())
    return refuse(FEditRecipient, problem);
  const QString token = FEditToken->text().trimmed();
  if (!token.isEmpty() && !webhook) return refuse(FEditToken, QStringLiteral("Only a webhook takes a bearer token."));
  for (QChar c : token)
    if (c.unicode() <= 0x20) return refuse(FEditToken, QStringLiteral("A bearer token holds no spaces or line breaks."));
  const bool escalation = FCheckEscalation->isChecked();
  if (editor && editor->CheckDuplicateRecipient(recipient, escalation))
    return refuse(FEditRecipient, QStringLiteral("The recipient is in the list already."));
  if (editor) editor->AddRecipientToGrid(name, recipient, escalation, token);
  hide();
}

void TFrameAddGroupRecipient::keyPressEvent(QKeyEvent* AEvent) {
  if (AEvent->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  TDqFrame::keyPressEvent(AEvent);
}
