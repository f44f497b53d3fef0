// The "Web" options page: whether the recorder serves the read-only web
// view, on which address and port, with which TLS certificate and key, and
// how long an idle browser session lasts. It says why the web view would
// not start with what is typed (plain HTTP off loopback, the seeded
// password on the network).
#pragma once

#include "widgets/DqFrameList.h"

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
struct TTervoxWebSettings;

class TFrameOptionWeb : public TDqFrame {
  Q_OBJECT
public:
  Q_INVOKABLE explicit TFrameOptionWeb(QWidget* AOwner = nullptr);

  QCheckBox* CheckEnabled() const { return FCheckEnabled; }
  QLineEdit* EditAddress() const { return FEditAddress; }
  QSpinBox* EditPort() const { return FEditPort; }
  QLineEdit* EditCertFile() const { return FEditCertFile; }
  QLineEdit* EditKeyFile() const { return FEditKeyFile; }
  QSpinBox* EditSessionMinutes() const { return FEditSessionMinutes; }
  QPushButton* ButtonSave() const { return FButtonSave; }
  QLabel* LabelResult() const { return FLabelResult; }

private:
  TTervoxWebSettings Settings() const;
  void Load();
  void Save();
  QLineEdit* AddFileRow(QFormLayout* AForm, const QString& ACaption, const QString& AName);

  QCheckBox* FCheckEnabled;
  QLineEdit* FEditAddress;
  QSpinBox* FEditPort;
  QLineEdit* FEditCertFile = nullptr;
  QLineEdit* FEditKeyFile = nullptr;
  QSpinBox* FEditSessionMinutes;
  QPushButton* FButtonSave;
  QLabel* FLabelResult;
};
