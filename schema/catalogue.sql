-- The backup catalogue: the tables that the synchronizer reads and writes.
-- The program never creates, alters or drops a table: whoever sets up a catalogue
-- (and the tests, for their throw-away databases) runs this file once beforehand.
-- Every statement ends with a semicolon and no comment or text holds one, so the
-- file can be split into statements at each semicolon.

-- One row per backup archive uploaded to the FTP server. Rows come from the client
-- installations. SINC_CONTINGENCIA: 0 pending, 1 synchronized, 2 superseded.
CREATE TABLE IF NOT EXISTS envio_autom (
  ID INT NOT NULL AUTO_INCREMENT,
  ID_ENTIDADE INT NOT NULL,
  ID_SISTEMA INT NOT NULL,
  NOME_PASTA VARCHAR(255) NOT NULL,
  NOME_ARQUIVO VARCHAR(255) NOT NULL,
  DATAHORA_ENVIO DATETIME NOT NULL,
  CORROMPIDO INT NOT NULL DEFAULT 0,
  SINC_CONTINGENCIA INT NOT NULL DEFAULT 0,
  DATAHORA_CONTINGENCIA DATETIME NULL,
  PRIMARY KEY (ID),
  -- Serves the three statements that go by state, entity and system: the pending
  -- candidates of a run (state 0), the latest synchronization time of each entity
  -- and system (state 1, read from the index alone) and the marking of the other
  -- pending uploads as superseded. Years of synchronized and superseded rows are
  -- then never scanned.
  KEY ix_envio_autom_estado (SINC_CONTINGENCIA, ID_ENTIDADE, ID_SISTEMA, DATAHORA_CONTINGENCIA)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- One row per synchronization run that received at least one entity. A row with
-- Status 1 and the end time 1001-01-01 00:00:00 is a run that never finished.
CREATE TABLE IF NOT EXISTS contingencia (
  id INT NOT NULL AUTO_INCREMENT,
  DataHoraInicio DATETIME NOT NULL,
  DataHoraFinal DATETIME NOT NULL,
  Status VARCHAR(1) NOT NULL,
  Entidades TEXT NULL,
  MensagemErro MEDIUMTEXT NULL,
  QtdeArquivos INT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY ix_contingencia_inicio (DataHoraInicio)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- One row per archive outcome of a run. Status 0: synchronized (MensagemErro stays
-- NULL), 1: failed.
CREATE TABLE IF NOT EXISTS contingencia_detalhe (
  id INT NOT NULL AUTO_INCREMENT,
  Id_contingencia INT NOT NULL,
  Id_backup INT NOT NULL,
  Status VARCHAR(1) NOT NULL,
  MensagemErro MEDIUMTEXT NULL,
  PRIMARY KEY (id),
  KEY ix_contingencia_detalhe_run (Id_contingencia),
  KEY ix_contingencia_detalhe_backup (Id_backup)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- Central settings: the first row overlays config.ini at start-up. Every value is
-- text, flags are S for yes. The passwords are kept as the other programs that fill
-- this table store them.
CREATE TABLE IF NOT EXISTS contingencia_config (
  ID INT NOT NULL AUTO_INCREMENT,
  ID_SISTEMAS VARCHAR(255) NULL,
  INTERVALO_DIAS VARCHAR(20) NULL,
  PAI_HOST VARCHAR(255) NULL,
  PAI_PORTA VARCHAR(20) NULL,
  PAI_USUARIO VARCHAR(255) NULL,
  AGENDAMENTO_ATIVADO VARCHAR(1) NULL,
  HORA_INICIO VARCHAR(20) NULL,
  DIAS_SEMANA VARCHAR(100) NULL,
  MYSQL_HOST VARCHAR(255) NULL,
  MYSQL_USUARIO VARCHAR(255) NULL,
  MYSQL_SENHA VARCHAR(255) NULL,
  MYSQL_PORTA VARCHAR(20) NULL,
  MYSQL_BANCO VARCHAR(255) NULL,
  FB_HOST VARCHAR(255) NULL,
  FB_USUARIO VARCHAR(255) NULL,
  FB_SENHA VARCHAR(255) NULL,
  FB_PORTA VARCHAR(20) NULL,
  FB_SQL_VALIDACAO TEXT NULL,
  FB_VERBOSE VARCHAR(1) NULL,
  EMAIL_ATIVADO VARCHAR(1) NULL,
  EMAIL_SSL VARCHAR(1) NULL,
  EMAIL_TIPO_ENVIO VARCHAR(20) NULL,
  EMAIL_PARA VARCHAR(1000) NULL,
  EMAIL_DE VARCHAR(255) NULL,
  EMAIL_NOME VARCHAR(255) NULL,
  EMAIL_ASSUNTO VARCHAR(255) NULL,
  EMAIL_MENSAGEM TEXT NULL,
  EMAIL_SMTP_HOST VARCHAR(255) NULL,
  EMAIL_SMTP_PORTA VARCHAR(20) NULL,
  EMAIL_USUARIO VARCHAR(255) NULL,
  EMAIL_SENHA VARCHAR(255) NULL,
  EMAIL_ENVIAR_CONFIG VARCHAR(1) NULL,
  PASTA_DESTINO VARCHAR(1000) NULL,
  PRIMARY KEY (ID)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- FTP settings: the row with ID 1 is used. SENHAFTP holds the password in the
-- 5-bit text encoding. CONEXAOPASSIVA 1 selects passive mode.
CREATE TABLE IF NOT EXISTS bkp_config (
  ID INT NOT NULL,
  SERVIDORFTP VARCHAR(255) NULL,
  USUARIOFTP VARCHAR(255) NULL,
  SENHAFTP VARCHAR(1000) NULL,
  CONEXAOPASSIVA VARCHAR(1) NULL,
  CAMINHO VARCHAR(1000) NULL,
  PRIMARY KEY (ID)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;
