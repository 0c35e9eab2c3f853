#include "QVMainWindowServices.h"

#include "QVPrivilegeOperationManager.h"

namespace {

class PrivilegedHelper final : public QVMailPluginHelper {
public:
    void performActionOnHelperTool(const QString &action, const QString &sourcePath, const QString &libraryPath,
                                   QObject *context, Completion done) override
    {
        QVPrivilegeOperationManager::sharedManager().performActionOnHelperTool(
            action, sourcePath, libraryPath, context, [done = std::move(done)](const QVHelperResult &result) {
                using Status = QVHelperResult::Status;
                done(result.done()                          ? Answer::Done
                         : result.status == Status::Refused ? Answer::Refused
                                                            : Answer::NotReached,
                     result.reason);
            });
    }
};

}  // namespace

QVMailPluginHelper &defaultMailPluginHelper()
{
    static PrivilegedHelper helper;
    return helper;
}
