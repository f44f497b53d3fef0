// The device group editor: the group's name, its controllers, its
// mobile numbers, its e-mail and webhook recipients and when they hear of
// an alarm (delay, repeat, escalation, cleared). The grids are a working copy; the database changes only
// on Save.
#pragma once

#include <QDialog>
#include <QStringList>

#include <map>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class TDqDrawGrid;
class TFrameAddGroupDevice;
class TFrameAddGroupMobile;
class TFrameAddGroupRecipient;

// The group the next editor edits: -1 for a new one. Set by the Group page
// before it creates the editor; a saved new group leaves its ID here.
extern int EditGroupID;

class TFormEditDeviceGroup : public QDialog {
  Q_OBJECT
public:
  explicit TFormEditDeviceGroup(QWidget* AParent = nullptr);
  ~TFormEditDeviceGroup() override;

  // Whether a data row of the device grid holds AID.
  bool CheckDuplicateID(int AID) const;
  // Whether a data row of the mobile grid holds exactly AMobile.
  bool CheckDuplicateMobile(const QString& AMobile) const;
  // Inserts a controller row, keeping the grid in ascending ID order.
  void AddDeviceToGrid(int AID, const QString& AName);
  void AddMobileToGrid(const QString& AName, const QString& AMobile);
  // Whether a data row of the recipient grid holds ARecipient on the same
  // list (escalation or not).
  bool CheckDuplicateRecipient(const QString& ARecipient, bool AEscalation) const;
  // AToken: a webhook's new bearer token, saved as a secret with the group.
  void AddRecipientToGrid(const QString& AName, const QString& ARecipient, bool AEscalation,
                          const QString& AToken = QString());
  // The controller's name, empty when there is no such controller.
  QString GetDeviceName(int AID) const;

  // Data rows (the header row excluded): {ID, name} and {name, number}.
  const std::vector<QStringList>& DeviceRows() const { return FDeviceRows; }
  const std::vector<QStringList>& MobileRows() const { return FMobileRows; }
  // {name, address or URL, "Yes" when only on escalation}.
  const std::vector<QStringList>& RecipientRows() const { return FRecipientRows; }

  QLineEdit* EditName() const { return FEditName; }
  QToolButton* ButtonAddDevice() const { return FButtonAddDevice; }
  QToolButton* SpeedButtonDeleteDevice() const { return FSpeedButtonDeleteDevice; }
  QToolButton* ButtonAddMobile() const { return FButtonAddMobile; }
  QToolButton* ButtonDeleteMobile() const { return FButtonDeleteMobile; }
  TDqDrawGrid* StringGridDevice() const { return FStringGridDevice; }
  TDqDrawGrid* StringGridMobile() const { return FStringGridMobile; }
  QToolButton* ButtonAddRecipient() const { return FButtonAddRecipient; }
  QToolButton* ButtonDeleteRecipient() const { return FButtonDeleteRecipient; }
  TDqDrawGrid* StringGridRecipient() const { return FStringGridRecipient; }
  QSpinBox* SpinDelay() const { return FSpinDelay; }
  QSpinBox* SpinRepeat() const { return FSpinRepeat; }
  QSpinBox* SpinEscalate() const { return FSpinEscalate; }
  QCheckBox* CheckCleared() const { return FCheckCleared; }
  QPushButton* ButtonSave() const { return FButtonSave; }
  QPushButton* ButtonCancel() const { return FButtonCancel; }
  TFrameAddGroupDevice* FrameAddGroupDevice() const { return FFrameAddGroupDevice; }
  TFrameAddGroupMobile* FrameAddGroupMobile() const { return FFrameAddGroupMobile; }
  TFrameAddGroupRecipient* FrameAddGroupRecipient() const { return FFrameAddGroupRecipient; }

private:
  void LoadGroupData();
  void ShowRows();
  void ButtonAddDeviceClick();
  void SpeedButtonDeleteDeviceClick();
  void ButtonAddMobileClick();
  void ButtonDeleteMobileClick();
  void ButtonAddRecipientClick();
  void ButtonDeleteRecipientClick();
  void LoadRecipients();
  void SaveRecipients();
  void ButtonSaveClick();
  void StringGridDeviceDrawCell(TDqDrawGrid* AGrid, QPainter& ACanvas, int ACol, int ARow, const QRect& ARect,
                                unsigned AState);

  QLineEdit* FEditName;
  QToolButton* FButtonAddDevice;
  QToolButton* FSpeedButtonDeleteDevice;
  QToolButton* FButtonAddMobile;
  QToolButton* FButtonDeleteMobile;
  TDqDrawGrid* FStringGridDevice;
  TDqDrawGrid* FStringGridMobile;
  QToolButton* FButtonAddRecipient;
  QToolButton* FButtonDeleteRecipient;
  TDqDrawGrid* FStringGridRecipient;
  QSpinBox* FSpinDelay;
  QSpinBox* FSpinRepeat;
  QSpinBox* FSpinEscalate;
  QCheckBox* FCheckCleared;
  QPushButton* FButtonSave;
  QPushButton* FButtonCancel;
  TFrameAddGroupDevice* FFrameAddGroupDevice = nullptr; // children of the editor
  TFrameAddGroupMobile* FFrameAddGroupMobile = nullptr;
  TFrameAddGroupRecipient* FFrameAddGroupRecipient = nullptr;
  std::map<int, QString> FAllDevices; // every controller, by ID
  std::vector<QStringList> FDeviceRows;
  std::vector<QStringList> FMobileRows;
  std::vector<QStringList> FRecipientRows;
  std::map<QString, QString> FNewTokens; // by URL
};

// A typed name as stored: outer blanks removed, every run of spaces made one.
QString SquashSpaces(const QString& AText);

// The editor created last, while it exists.
TFormEditDeviceGroup* EditDeviceGroupForm();
