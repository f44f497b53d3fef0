// The e-mail and webhook entry of the group editor: a name, an address or
// a webhook URL (with its bearer token, kept as a secret), and whether the
// recipient hears of an alarm only when it escalates. A malformed address
// or URL is refused at its field.
#pragma once

#include "widgets/DqFrameList.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class TFrameAddGroupRecipient : public TDqFrame {
  Q_OBJECT
public:
  Q_INVOKABLE explicit TFrameAddGroupRecipient(QWidget* AOwner = nullptr);
  ~TFrameAddGroupRecipient() override;

  // Empties the boxes, shows the entry and gives it the focus.
  void Start();

  QLineEdit* EditName() const { return FEditName; }
  QLineEdit* EditRecipient() const { return FEditRecipient; }
  QLineEdit* EditToken() const { return FEditToken; }
  QCheckBox* CheckEscalation() const { return FCheckEscalation; }
  QPushButton* ButtonSave() const { return FButtonSave; }
  QPushButton* ButtonCancel() const { return FButtonCancel; }

protected:
  void keyPressEvent(QKeyEvent* AEvent) override;

private:
  void ButtonSaveClick();

  QLineEdit* FEditName;
  QLineEdit* FEditRecipient;
  QLineEdit* FEditToken;
  QCheckBox* FCheckEscalation;
  QPushButton* FButtonSave;
  QPushButton* FButtonCancel;
  QMetaObject::Connection FFocusWatch;
};

// "webhook" when AText is meant as a URL (it names a scheme), else "email".
QString RecipientChannel(const QString& AText);
