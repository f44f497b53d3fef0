// The "Notifications" options page (administrators): the mail server that
// alarms are e-mailed through, with "Send test e-mail" and "Call test
// webhook" buttons that try it off the user-interface thread and say what
// the server did. The password is never shown back: left empty, the stored
// one is kept.
#pragma once

#include "widgets/DqFrameList.h"

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TDqBackgroundTask;
struct TTervoxMailSettings;

class TFrameOptionNotify : public TDqFrame {
  Q_OBJECT
public:
  Q_INVOKABLE explicit TFrameOptionNotify(QWidget* AOwner = nullptr);
  ~TFrameOptionNotify() override;

  QLineEdit* EditHost() const { return FEditHost; }
  QSpinBox* EditPort() const { return FEditPort; }
  QComboBox* ComboSecurity() const { return FComboSecurity; }
  QLineEdit* EditUser() const { return FEditUser; }
  QLineEdit* EditPassword() const { return FEditPassword; }
  QLineEdit* EditFrom() const { return FEditFrom; }
  QLineEdit* EditTestAddress() const { return FEditTestAddress; }
  QLineEdit* EditTestUrl() const { return FEditTestUrl; }
  QPushButton* ButtonSave() const { return FButtonSave; }
  QPushButton* ButtonTestMail() const { return FButtonTestMail; }
  QPushButton* ButtonTestWebhook() const { return FButtonTestWebhook; }
  QLabel* LabelResult() const { return FLabelResult; }
  // Whether a test is running.
  bool Testing() const;

private:
  // The settings as the page shows them (the stored password when the
  // field is left empty).
  TTervoxMailSettings Settings() const;
  void Load();
  void Save();
  void TestMail();
  void TestWebhook();
  void ShowTestResult(const QString& AText);

  QLineEdit* FEditHost;
  QSpinBox* FEditPort;
  QComboBox* FComboSecurity;
  QLineEdit* FEditUser;
  QLineEdit* FEditPassword;
  QLineEdit* FEditFrom;
  QLineEdit* FEditTestAddress;
  QLineEdit* FEditTestUrl;
  QPushButton* FButtonSave;
  QPushButton* FButtonTestMail;
  QPushButton* FButtonTestWebhook;
  QLabel* FLabelResult;
  QString FStoredPassword;
  QString FCAFile;
  // The test; last, so that it stops before the widgets go.
  std::unique_ptr<TDqBackgroundTask> FTester;
};
