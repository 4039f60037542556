<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>MainWindow</name>
    <message>
        <source>Quick Patch</source>
        <translation>Quick Patch</translation>
    </message>
    <message>
        <source>   INFO DISPOSITIVO</source>
        <translation>   DEVICE INFO</translation>
    </message>
    <message>
        <source>-------------------</source>
        <translation>-------------------</translation>
    </message>
    <message>
        <source>BootLoader Version:</source>
        <translation>BootLoader Version:</translation>
    </message>
    <message>
        <source>Firmware Version:</source>
        <translation>Firmware Version:</translation>
    </message>
    <message>
        <source>Table Version:</source>
        <translation>Table Version:</translation>
    </message>
    <message>
        <source>S/N:</source>
        <translation>S/N:</translation>
    </message>
    <message>
        <source>Modello:</source>
        <translation>Model:</translation>
    </message>
    <message>
        <source>HW Version:</source>
        <translation>HW Version:</translation>
    </message>
    <message>
        <source>AGGIORNA DISPOSITIVO</source>
        <translation>UPDATE DEVICE</translation>
    </message>
    <message>
        <source>   stato registrazione</source>
        <translation>   registration status</translation>
    </message>
    <message>
        <source>GSM</source>
        <translation>GSM</translation>
    </message>
    <message>
        <source>Radio</source>
        <translation>Radio</translation>
    </message>
    <message>
        <source>---------</source>
        <translation>---------</translation>
    </message>
    <message>
        <source>Loc:</source>
        <translation>Loc:</translation>
    </message>
    <message>
        <source>Topic:</source>
        <translation>Topic:</translation>
    </message>
    <message>
        <source>collegare dispositivo 
 per aggiornamento</source>
        <translation>connect device 
 to update</translation>
    </message>
    <message>
        <source>Istruzioni</source>
        <translation>Instructions</translation>
    </message>
    <message>
        <source>ZR4000 SOLVAK</source>
        <translation>ZR4000 SOLVAK</translation>
    </message>
    <message>
        <source>ZR143 MURANE</source>
        <translation>ZR143 MURANE</translation>
    </message>
    <message>
        <source>KVR7000 DASK</source>
        <translation>KVR7000 DASK</translation>
    </message>
    <message>
        <source>KVR8000 KORVEX</source>
        <translation>KVR8000 KORVEX</translation>
    </message>
    <message>
        <source>KVR QuickPatch </source>
        <translation>KVR QuickPatch </translation>
    </message>
    <message>
        <source>Istruzioni ZR4000 Solvak</source>
        <translation>ZR4000 Solvak instructions</translation>
    </message>
    <message>
        <source>1. Accendi il dispositivo ZR4000.
2. Collega il dispositivo al PC tramite cavo USB.
3. Attendi che venga rilevato dal programma QuickPatch.
4. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento.</source>
        <translation>1. Switch the ZR4000 on.
2. Connect it to the PC with a USB cable.
3. Wait until QuickPatch recognises it.
4. Click UPDATE DEVICE and wait until the update is complete.</translation>
    </message>
    <message>
        <source>Istruzioni ZR143 MURANE</source>
        <translation>ZR143 MURANE instructions</translation>
    </message>
    <message>
        <source>1. Accendi il dispositivo ZR143.
2. Vai nel MENU &gt; SYSTEM &gt; AGGIORNA &gt; LOCALIZZATORE e seleziona SI per attivare la modalità aggiornamento.
   Nota: Dopo la conferma, il dispositivo sembrerà spento.
3. Collega il dispositivo al PC tramite cavo USB.
4. Attendi che venga rilevato da QuickPatch.
5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento.</source>
        <translation>1. Switch the ZR143 on.
2. Go to MENU &gt; SYSTEM &gt; AGGIORNA &gt; LOCALIZZATORE and choose SI to enter update mode.
   Note: once confirmed, the device looks switched off.
3. Connect it to the PC with a USB cable.
4. Wait until QuickPatch recognises it.
5. Click UPDATE DEVICE and wait until the update is complete.</translation>
    </message>
    <message>
        <source>Istruzioni KVR7000 DASK</source>
        <translation>KVR7000 DASK instructions</translation>
    </message>
    <message>
        <source>1. Assicurati che il dispositivo sia spento.
2. Collega il dispositivo al PC tramite cavo USB.
3. Verifica che i LED lampeggino rosso e verde alternativamente (modalità aggiornamento attiva).
4. Attendi che venga rilevato da QuickPatch.
5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento.</source>
        <translation>1. Make sure the device is switched off.
2. Connect it to the PC with a USB cable.
3. Check that the LEDs flash red and green in turn (update mode active).
4. Wait until QuickPatch recognises it.
5. Click UPDATE DEVICE and wait until the update is complete.</translation>
    </message>
    <message>
        <source>Istruzioni KVR8000 KORVEX</source>
        <translation>KVR8000 KORVEX instructions</translation>
    </message>
    <message>
        <source>Attendere..</source>
        <translation>Please wait..</translation>
    </message>
    <message>
        <source>Download %1%</source>
        <translation>Download %1%</translation>
    </message>
    <message>
        <source>Download %1 KiB</source>
        <translation>Download %1 KiB</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Aggiornamento Fatto!</source>
        <translation>Update complete!</translation>
    </message>
    <message>
        <source>Attenzione!</source>
        <translation>Warning!</translation>
    </message>
    <message>
        <source>Contatta il supporto tecnico</source>
        <translation>Contact technical support</translation>
    </message>
    <message>
        <source>Aggiornamento non riuscito</source>
        <translation>Update failed</translation>
    </message>
    <message>
        <source>Il dispositivo collegato non è quello controllato</source>
        <translation>The connected device is not the one that was checked</translation>
    </message>
    <message>
        <source>Aggiornamento</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Nessun aggiornamento disponibile</source>
        <translation>No update available</translation>
    </message>
</context>
<context>
    <name>MaintenenceTool</name>
    <message>
        <source>Verifica Aggiornamento</source>
        <translation>Update check</translation>
    </message>
    <message>
        <source>Continua</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Nessun Aggiornamento disponibile</source>
        <translation>No update available</translation>
    </message>
    <message>
        <source>Errore di rete</source>
        <translation>Network error</translation>
    </message>
</context>
<context>
    <name>RepositoryDownloadFile</name>
    <message>
        <source>Errore di connessione</source>
        <translation>Connection error</translation>
    </message>
    <message>
        <source>Nessun firmware disponibile per questo dispositivo</source>
        <translation>No firmware available for this device</translation>
    </message>
</context>
<context>
    <name>UsbDfu</name>
    <message>
        <source>Dispositivo non riconosciuto</source>
        <translation>Device not recognised</translation>
    </message>
    <message>
        <source>Vuoi Continuare ?</source>
        <translation>Do you want to continue?</translation>
    </message>
    <message>
        <source>Dispositivo non trovato</source>
        <translation>Device not found</translation>
    </message>
    <message>
        <source>Dispositivo Non collegato</source>
        <translation>Device not connected</translation>
    </message>
    <message>
        <source>File non valido</source>
        <translation>Invalid file</translation>
    </message>
    <message>
        <source>Aggiornamento</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Nessun aggiornamento disponibile</source>
        <translation>No update available</translation>
    </message>
    <message>
        <source>Attenzione!</source>
        <translation>Warning!</translation>
    </message>
    <message>
        <source>Contatta il supporto tecnico</source>
        <translation>Contact technical support</translation>
    </message>
    <message>
        <source>Aggiornamento non riuscito</source>
        <translation>Update failed</translation>
    </message>
    <message>
        <source>Il dispositivo collegato non è quello controllato</source>
        <translation>The connected device is not the one that was checked</translation>
    </message>
</context>
<context>
    <name>ServiceMenu</name>
    <message>
        <source>Assistenza</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Storico</source>
        <translation>History</translation>
    </message>
    <message>
        <source>Salva rapporto per l'assistenza…</source>
        <translation>Save support report…</translation>
    </message>
    <message>
        <source>Non è stato possibile registrare l'aggiornamento nello storico.
Gli aggiornamenti funzionano, ma non vengono registrati.</source>
        <translation>The update could not be recorded in the history.
Updates work, but they are not recorded.</translation>
    </message>
    <message>
        <source>Ultimo aggiornamento registrato: %1, %2</source>
        <translation>Last recorded update: %1, %2</translation>
    </message>
    <message>
        <source>Salva rapporto per l'assistenza</source>
        <translation>Save support report</translation>
    </message>
    <message>
        <source>Archivio (*.tar.gz)</source>
        <translation>Archive (*.tar.gz)</translation>
    </message>
    <message>
        <source>Rapporto per l'assistenza</source>
        <translation>Support report</translation>
    </message>
    <message>
        <source>Rapporto salvato in %1.
Invialo al supporto tecnico.</source>
        <translation>Report saved to %1.
Send it to technical support.</translation>
    </message>
    <message>
        <source>Non è stato possibile salvare il rapporto: %1</source>
        <translation>The report could not be saved: %1</translation>
    </message>
</context>
<context>
    <name>HistoryWindow</name>
    <message>
        <source>Storico aggiornamenti</source>
        <translation>Update history</translation>
    </message>
    <message>
        <source>Numero di serie:</source>
        <translation>Serial number:</translation>
    </message>
    <message>
        <source>tutti</source>
        <translation>all</translation>
    </message>
    <message>
        <source>Esito:</source>
        <translation>Result:</translation>
    </message>
    <message>
        <source>Esporta CSV…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>Chiudi</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Tutti</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Lo storico non è disponibile: %1</source>
        <translation>The history is not available: %1</translation>
    </message>
    <message>
        <source>Aggiornamenti: %1</source>
        <translation>Updates: %1</translation>
    </message>
    <message>
        <source>Esporta lo storico</source>
        <translation>Export the history</translation>
    </message>
    <message>
        <source>File CSV (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>Storico</source>
        <translation>History</translation>
    </message>
    <message>
        <source>Esportazione non riuscita: %1</source>
        <translation>Export failed: %1</translation>
    </message>
</context>
<context>
    <name>HistoryTableModel</name>
    <message>
        <source>Riuscito</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Rifiutato</source>
        <translation>Refused</translation>
    </message>
    <message>
        <source>Fallito</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>Interrotto</source>
        <translation>Interrupted</translation>
    </message>
    <message>
        <source>N.</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>Data e ora</source>
        <translation>Date and time</translation>
    </message>
    <message>
        <source>Dispositivo</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Modello</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>Numero di serie</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>Registrazione</source>
        <translation>Registration</translation>
    </message>
    <message>
        <source>Firmware prima</source>
        <translation>Firmware before</translation>
    </message>
    <message>
        <source>Firmware dopo</source>
        <translation>Firmware after</translation>
    </message>
    <message>
        <source>Boot loader prima</source>
        <translation>Boot loader before</translation>
    </message>
    <message>
        <source>Boot loader dopo</source>
        <translation>Boot loader after</translation>
    </message>
    <message>
        <source>Tabella prima</source>
        <translation>Table before</translation>
    </message>
    <message>
        <source>Tabella dopo</source>
        <translation>Table after</translation>
    </message>
    <message>
        <source>Radio prima</source>
        <translation>Radio before</translation>
    </message>
    <message>
        <source>Radio dopo</source>
        <translation>Radio after</translation>
    </message>
    <message>
        <source>App prima</source>
        <translation>App before</translation>
    </message>
    <message>
        <source>App dopo</source>
        <translation>App after</translation>
    </message>
    <message>
        <source>File del repository</source>
        <translation>Repository file</translation>
    </message>
    <message>
        <source>ETag</source>
        <translation>ETag</translation>
    </message>
    <message>
        <source>Esito</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>Fase</source>
        <translation>Step</translation>
    </message>
    <message>
        <source>Motivo</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>Durata</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>Versione programma</source>
        <translation>Program version</translation>
    </message>
</context>
</TS>
