// Thrown by CDataExchange::Fail and caught by CDialog::UpdateData: the message
// has been shown, the rest of DoDataExchange must not run. Internal.
#pragma once

struct CDataExchangeFailure {};
