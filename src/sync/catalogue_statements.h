#pragma once
// Catalogue statements and values that more than one step of the run writes.
// Every outside value is a bound parameter.

/// Date-times as the catalogue holds them.
inline constexpr const char* kCatalogueTime = "yyyy-mm-dd hh:nn:ss";
/// The end of a run row that has not been closed yet.
inline constexpr const char* kRunNotFinished = "1001-01-01 00:00:00";
/// The error message of a run row closed after its run was killed.
inline constexpr const char* kRunInterrupted = "Processamento interrompido";

/// Marks the other pending uploads of an entity and system as superseded, those
/// not newer than the synchronized one; an upload registered since then stays
/// pending. Parameters: the synchronized upload's ID, ID_ENTIDADE, ID_SISTEMA, ID.
inline constexpr const char* kSupersedeOtherUploads =
    "UPDATE envio_autom AS outro JOIN envio_autom AS sinc ON sinc.ID = ? "
    "SET outro.SINC_CONTINGENCIA = 2 "
    "WHERE outro.SINC_CONTINGENCIA = 0 AND outro.ID_ENTIDADE = ? AND outro.ID_SISTEMA = ? "
    "AND outro.ID <> ? AND outro.DATAHORA_ENVIO <= sinc.DATAHORA_ENVIO";

/// One archive's outcome in a run. Parameters: run id, upload ID, Status,
/// MensagemErro.
inline constexpr const char* kInsertArchiveOutcome =
    "INSERT INTO contingencia_detalhe (Id_contingencia, Id_backup, Status, MensagemErro) "
    "VALUES (?, ?, ?, ?)";
